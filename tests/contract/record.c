/* Recording: window messages through ITavCustomRecord::ProcessMessage (kRecordRows), with the
 * status each message gets and the steps that reach the host. */
#include "harness.h"

/* Plays short sequences of window messages to a new server object per row and compares the outcome
   with the table. run_record_rows hands record_messages and judge_messages to guarded_row, which
   runs the second only if the first raised no exception and left the stack level. They share a
   RecordContext, where the first stores a result and a status per message for the second to read.
   The values of this enum index the windows array in record_messages, so both must keep the same
   order. */
typedef enum { W_GRID, W_OTHER, W_PANE, W_EDITOR, W_NULL } WindowKind;

typedef struct {
    WindowKind window;
    UINT message;
    long row, col;       /* the point of a mouse message: a cell, a heading (0), no cell (-1) */
    long moveRow, moveCol; /* the grid's active cell before the message, when not 0 */
    HRESULT hr;
    int status;
} MessageRow;

/* All messages of a row go to one server object, so a button release is handled with its press
   already seen. The log covers the whole row. Four messages is the limit of this array and of the
   two in RecordContext. */
typedef struct {
    const char* label;
    int count;
    MessageRow messages[4];
    const char* log;
} RecordRow;

enum { HANDLED = 0, DEFAULT_ = 1, CONTINUE_ = 3 }; /* tagTavRecordMsgStatus */

/* A double click is expected as two steps: the first press and release give SelectCell with flags
   1, then WM_LBUTTONDBLCLK and its release give ActivateCell with flags 5. */
static const RecordRow kRecordRows[] = {
    {"click on cell (3, 2)", 2,
     {{W_GRID, WM_LBUTTONDOWN, 3, 2, 0, 0, S_OK, HANDLED}, {W_GRID, WM_LBUTTONUP, 3, 2, 0, 0, S_OK, HANDLED}},
     "TwipsToRC; RecordOperation(SelectCell,[3,2],1)"},
    {"double click on cell (3, 2)", 4,
     {{W_GRID, WM_LBUTTONDOWN, 3, 2, 0, 0, S_OK, HANDLED},
      {W_GRID, WM_LBUTTONUP, 3, 2, 0, 0, S_OK, HANDLED},
      {W_GRID, WM_LBUTTONDBLCLK, 3, 2, 0, 0, S_OK, HANDLED},
      {W_GRID, WM_LBUTTONUP, 3, 2, 0, 0, S_OK, HANDLED}},
     "TwipsToRC; RecordOperation(SelectCell,[3,2],1); TwipsToRC; RecordOperation(ActivateCell,[3,2],5)"},
    {"click on the heading of row 7", 2,
     {{W_GRID, WM_LBUTTONDOWN, 7, 0, 0, 0, S_OK, HANDLED}, {W_GRID, WM_LBUTTONUP, 7, 0, 0, 0, S_OK, HANDLED}},
     "TwipsToRC; RecordOperation(SelectRow,[7],1)"},
    {"click on the heading of column 4", 2,
     {{W_GRID, WM_LBUTTONDOWN, 0, 4, 0, 0, S_OK, HANDLED}, {W_GRID, WM_LBUTTONUP, 0, 4, 0, 0, S_OK, HANDLED}},
     "TwipsToRC; RecordOperation(SelectColumn,[4],1)"},
    {"click outside every cell", 2,
     {{W_GRID, WM_LBUTTONDOWN, -1, -1, 0, 0, S_OK, HANDLED}, {W_GRID, WM_LBUTTONUP, -1, -1, 0, 0, S_OK, DEFAULT_}},
     "TwipsToRC"},
    {"arrow key from (1, 1) to (3, 2)", 2,
     {{W_GRID, WM_KEYDOWN, 0, 0, 0, 0, S_OK, HANDLED}, {W_GRID, WM_KEYUP, 0, 0, 3, 2, S_OK, HANDLED}},
     "RecordOperation(SelectCell,[3,2],0)"},
    {"edit in the in-cell editor, then the focus goes", 2,
     {{W_EDITOR, WM_KEYDOWN, 0, 0, 0, 0, S_OK, HANDLED}, {W_EDITOR, WM_KILLFOCUS, 0, 0, 0, 0, S_OK, HANDLED}},
     "RecordOperation(SetCellData,[1,1,A1],0)"},
    {"click on another window", 1, {{W_OTHER, WM_LBUTTONDOWN, 3, 2, 0, 0, S_OK, CONTINUE_}}, ""},
    {"click on a child window that is no editor", 1, {{W_PANE, WM_LBUTTONDOWN, 3, 2, 0, 0, S_OK, CONTINUE_}}, ""},
    {"a null window", 1, {{W_NULL, WM_LBUTTONDOWN, 3, 2, 0, 0, E_FAIL, HANDLED}}, ""},
};

typedef struct {
    const RecordRow* row;
    void* self;
    int slot;
    int at;
    HRESULT hr[4];
    int status[4];
} RecordContext;

static void record_messages(void* context)
{
    RecordContext* record = (RecordContext*)context;
    for (record->at = 0; record->at < record->row->count; ++record->at) {
        const MessageRow* m = &record->row->messages[record->at];
        HWND windows[] = {g_gridWindow, g_otherWindow, g_paneWindow, g_editorWindow, NULL};
        LPARAM lParam = m->message >= WM_MOUSEFIRST && m->message <= WM_MOUSELAST ? message_point(m->row, m->col) : 0;
        /* Moves the fake grid's active cell between messages: WM_KEYDOWN arrives at (1, 1), (3, 2)
           is set before WM_KEYUP, and the step due is SelectCell with [3,2]. */
        if (m->moveRow) {
            g_grid.row = m->moveRow;
            g_grid.col = m->moveCol;
        }
        /* -7 is no status a row expects, so a status left unwritten fails the check. Even the null
           window row wants a written 0 beside its E_FAIL. */
        int status = -7;
        HRESULT hr;
        CALL_SLOT(hr, FnProcessMessage, record->self, record->slot, (long)(LONG_PTR)windows[m->window], m->message,
                  (UINT_PTR)0, lParam, &status);
        record->hr[record->at] = hr;
        record->status[record->at] = status;
        /* The remaining messages are not sent after a stack mismatch. Their results stay zero, but
           judge_messages does not run then. */
        if (g_stackSkew)
            return;
    }
}

static void judge_messages(const char* label, void* context)
{
    const RecordContext* record = (const RecordContext*)context;
    const RecordRow* row = record->row;
    for (int k = 0; k < row->count; ++k) {
        char what[64];
        snprintf(what, sizeof(what), "message %d: ProcessMessage", k + 1);
        check_hr(label, what, record->hr[k], row->messages[k].hr);
        snprintf(what, sizeof(what), "message %d: the status", k + 1);
        check_long(label, what, record->status[k], row->messages[k].status);
    }
    check_text(label, "what reached the host", g_log, row->log);
    check_references(label);
}

void run_record_rows(void)
{
    begin_group("ITavCustomRecord slots");
    const MemberRow* member = find_member("ProcessMessage");
    for (int i = 0; i < COUNT(kRecordRows); ++i) {
        const RecordRow* row = &kRecordRows[i];
        Server server;
        if (!prepare_row(&server, row->label, 0))
            continue;
        RecordContext record;
        memset(&record, 0, sizeof(record));
        record.row = row;
        record.self = face_of(&server, member->iface);
        record.slot = member->slot;
        guarded_row(row->label, member, record_messages, judge_messages, &record);
        server_release(&server);
    }
}
