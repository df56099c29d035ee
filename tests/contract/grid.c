/* The fake grid: the Formula 1 grid's members by name (grid_property, grid_method), answered
 * from a small model (g_grid) of fixed cell sizes in twips, a scroll position, an active cell and
 * a few cell texts; its window and the screen geometry the server must come to (click_point,
 * message_point, expand). */
#include "harness.h"

enum { HEAD_W = 600, HEAD_H = 300, COL_W = 1200, ROW_H = 255, VISIBLE_ROWS = 20, VISIBLE_COLS = 6 };

static const GridCell kInitialCells[] = {
    {1, 1, L"A1"},
    {3, 2, L"B3"},
    {3, 12, L"L3"},
    {10, 1, L"A10"},
};

Grid g_grid;

void grid_reset(void)
{
    g_grid.sheet = 1;
    g_grid.row = 1;
    g_grid.col = 1;
    g_grid.lastRow = 250;
    g_grid.lastCol = 40;
    g_grid.topRow = 1;
    g_grid.leftCol = 1;
    g_grid.cellCount = COUNT(kInitialCells);
    memcpy(g_grid.cells, kInitialCells, sizeof(kInitialCells));
}

GridCell* grid_cell(long row, long col, int create)
{
    for (int i = 0; i < g_grid.cellCount; ++i)
        if (g_grid.cells[i].row == row && g_grid.cells[i].col == col)
            return &g_grid.cells[i];
    if (!create || g_grid.cellCount == COUNT(g_grid.cells))
        return NULL;
    GridCell* cell = &g_grid.cells[g_grid.cellCount++];
    cell->row = row;
    cell->col = col;
    cell->text[0] = 0;
    return cell;
}

const char* grid_text(long row, long col, char* buffer, int size)
{
    GridCell* cell = grid_cell(row, col, 0);
    return cell ? narrow(cell->text, buffer, size) : "";
}

static const GridProperty kGridProperties[] = {
    {L"Sheet", &g_grid.sheet, 0},
    {L"row", &g_grid.row, 1},
    {L"col", &g_grid.col, 1},
    {L"LastRow", &g_grid.lastRow, 0},
    {L"LastCol", &g_grid.lastCol, 0},
    {L"TopRow", &g_grid.topRow, 1},
    {L"LeftCol", &g_grid.leftCol, 1},
};

const GridProperty* grid_property(const wchar_t* name)
{
    for (int i = 0; i < COUNT(kGridProperties); ++i)
        if (wcscmp(name, kGridProperties[i].name) == 0)
            return &kGridProperties[i];
    return NULL;
}

static HRESULT grid_SetActiveCell(VARIANT* args)
{
    g_grid.row = V_I4(&args[0]);
    g_grid.col = V_I4(&args[1]);
    return S_OK;
}

static HRESULT grid_RangeToTwips(VARIANT* args)
{
    long row = V_I4(&args[0]), col = V_I4(&args[1]);
    int shown = row >= g_grid.topRow && row < g_grid.topRow + VISIBLE_ROWS && col >= g_grid.leftCol &&
                col < g_grid.leftCol + VISIBLE_COLS;
    put_long(&args[4], HEAD_W + (col - g_grid.leftCol) * COL_W);
    put_long(&args[5], HEAD_H + (row - g_grid.topRow) * ROW_H);
    put_long(&args[6], COL_W);
    put_long(&args[7], ROW_H);
    put_long(&args[8], shown);
    return S_OK;
}

static HRESULT grid_TwipsToRC(VARIANT* args)
{
    long x = V_I4(&args[0]), y = V_I4(&args[1]);
    long col = x < HEAD_W ? 0 : g_grid.leftCol + (x - HEAD_W) / COL_W;
    long row = y < HEAD_H ? 0 : g_grid.topRow + (y - HEAD_H) / ROW_H;
    if (col >= g_grid.leftCol + VISIBLE_COLS || row >= g_grid.topRow + VISIBLE_ROWS)
        row = col = -1;
    put_long(&args[2], row);
    put_long(&args[3], col);
    return S_OK;
}

static const GridMethod kGridMethods[] = {
    {L"SetActiveCell", 2, 2, 2, grid_SetActiveCell},
    {L"RangeToTwips", 9, 4, 4, grid_RangeToTwips},
    /* Its inputs are pixels of the message times the factor; the cell it resolves shows them. */
    {L"TwipsToRC", 4, 2, 0, grid_TwipsToRC},
};

const GridMethod* grid_method(const wchar_t* name)
{
    for (int i = 0; i < COUNT(kGridMethods); ++i)
        if (name && wcscmp(name, kGridMethods[i].name) == 0)
            return &kGridMethods[i];
    return NULL;
}

/* ---------------------------------------------------------------------------------------------
 * The grid's window (a real one of ours, so that GetWindowRect works), two windows that are not
 * the grid and an in-cell editor, and the screen geometry the server must come to.
 * ------------------------------------------------------------------------------------------- */
HWND g_gridWindow, g_otherWindow, g_paneWindow, g_editorWindow;
static int g_twipsPerPixel;

static HWND make_window(const wchar_t* className, DWORD style, int x, int y, HWND parent)
{
    WNDCLASSW wc;
    memset(&wc, 0, sizeof(wc));
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    return CreateWindowExW(0, className, className, style, x, y, 640, 480, parent, NULL, wc.hInstance, NULL);
}

int make_windows(void)
{
    g_gridWindow = make_window(L"QuorlinContractGrid", WS_POPUP | WS_VISIBLE, 100, 200, NULL);
    g_otherWindow = make_window(L"QuorlinContractOther", WS_POPUP | WS_VISIBLE, 50, 50, NULL);
    g_paneWindow = make_window(L"QuorlinContractPane", WS_CHILD | WS_VISIBLE, 0, 0, g_gridWindow);
    g_editorWindow = make_window(L"QuorlinContractEDITCTL", WS_CHILD | WS_VISIBLE, 10, 10, g_gridWindow);
    if (!g_gridWindow || !g_otherWindow || !g_paneWindow || !g_editorWindow)
        return 0;
    HDC dc = GetDC(g_gridWindow);
    int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(g_gridWindow, dc);
    g_twipsPerPixel = dpi > 0 ? 1440 / dpi : 15;
    return 1;
}

/* Where a click selects a cell (row and col above 0), a row by its heading (col 0) or a column by
 * its heading (row 0): the middle of the range in twips from the window's corner, in pixels. */
static POINT click_point(long row, long col)
{
    RECT rect;
    GetWindowRect(g_gridWindow, &rect);
    long r = row ? row : 1, c = col ? col : 1;
    double middleX = HEAD_W + (c - g_grid.leftCol) * COL_W + COL_W / 2.0;
    double middleY = HEAD_H + (r - g_grid.topRow) * ROW_H + ROW_H / 2.0;
    POINT pt;
    pt.x = col ? rect.left + (long)middleX / g_twipsPerPixel : rect.left + 5;
    pt.y = row ? rect.top + (long)middleY / g_twipsPerPixel : rect.top + 5;
    return pt;
}

/* A client point of a mouse message on the grid: a cell, a heading (0) or no cell (-1). */
LPARAM message_point(long row, long col)
{
    long x = col == 0 ? HEAD_W / 2
             : col < 0 ? HEAD_W + VISIBLE_COLS * COL_W + COL_W / 2
                       : HEAD_W + (col - g_grid.leftCol) * COL_W + COL_W / 2;
    long y = row == 0 ? HEAD_H / 2
             : row < 0 ? HEAD_H + VISIBLE_ROWS * ROW_H + ROW_H / 2
                       : HEAD_H + (row - g_grid.topRow) * ROW_H + ROW_H / 2;
    return MAKELPARAM(x / g_twipsPerPixel, y / g_twipsPerPixel);
}

/* An expected text with $P(row,col) standing for click_point's "x,y"; "_" is an absent index. */
void expand(const char* pattern, char* out, size_t size)
{
    out[0] = 0;
    for (const char* p = pattern; *p;) {
        if (strncmp(p, "$P(", 3) == 0) {
            p += 3;
            long row = *p == '_' ? (p++, 0) : strtol(p, (char**)&p, 10);
            p++; /* , */
            long col = *p == '_' ? (p++, 0) : strtol(p, (char**)&p, 10);
            p++; /* ) */
            POINT pt = click_point(row, col);
            append(out, size, "%ld,%ld", pt.x, pt.y);
        } else {
            append(out, size, "%c", *p++);
        }
    }
}
