/* The server's interfaces: every slot a host reaches, with the type library's description of
 * those it describes (kMembers), and what the run found of each (show_members). Hooks and
 * GetCellScreenPoint are reached through the vtable only. */
#include "harness.h"

#define IN_ PARAMFLAG_FIN
#define OUT_RETVAL_ (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)
#define OPT_DEFAULT_ (PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)
#define P_ROW {"row", VT_VARIANT, 0, NULL, IN_}
#define P_COL {"col", VT_VARIANT, 0, NULL, IN_}
#define P_BUTTON {"iButton", VT_INT, 0, NULL, OPT_DEFAULT_}

const MemberRow kMembers[] = {
    /* ITavCustomSupportServer is slots 3 and 4 only. The class behind it has further virtual
     * slots (its destructor, then the host-call wrappers), but where they fall is the compiler's
     * business: GCC gives a virtual destructor two slots where Microsoft's compiler gives one, so
     * the wrappers sit one slot later in this DLL than a Microsoft-built one. No host calls them,
     * so they are no part of the contract and nothing here calls past slot 4. */
    {"ITavCustomSupportServer", 3, "SetHost", SIG_SET_HOST, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustomSupportServer", 4, "QueryCapability", SIG_QUERY_CAPABILITY, 0, 0, 0, NULL, 0, {{0}}},

    {"ITavCustTableReplay", 3, "GetTypeInfoCount", SIG_DISPATCH, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 4, "GetTypeInfo", SIG_DISPATCH, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 5, "GetIDsOfNames", SIG_DISPATCH, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 6, "Invoke", SIG_DISPATCH, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 7, "SelectCell", SIG_CELL_BUTTON, 1, 0x14, INVOKE_FUNC, NULL, 3, {P_ROW, P_COL, P_BUTTON}},
    {"ITavCustTableReplay", 8, "ActivateCell", SIG_CELL_BUTTON, 1, 0x15, INVOKE_FUNC, NULL, 3, {P_ROW, P_COL, P_BUTTON}},
    {"ITavCustTableReplay", 9, "SelectRow", SIG_INDEX_BUTTON, 1, 0x16, INVOKE_FUNC, NULL, 2, {P_ROW, P_BUTTON}},
    {"ITavCustTableReplay", 10, "ActivateRow", SIG_INDEX_BUTTON, 1, 0x17, INVOKE_FUNC, NULL, 2, {P_ROW, P_BUTTON}},
    {"ITavCustTableReplay", 11, "SelectColumn", SIG_INDEX_BUTTON, 1, 0x18, INVOKE_FUNC, NULL, 2, {P_COL, P_BUTTON}},
    {"ITavCustTableReplay", 12, "ActivateColumn", SIG_INDEX_BUTTON, 1, 0x19, INVOKE_FUNC, NULL, 2, {P_COL, P_BUTTON}},
    {"ITavCustTableReplay", 13, "SetCellData", SIG_CELL_TEXT, 1, 0x1A, INVOKE_FUNC, NULL, 3,
     {P_ROW, P_COL, {"data", VT_BSTR, 0, NULL, IN_}}},
    {"ITavCustTableReplay", 14, "GetCellData", SIG_CELL_TEXT_OUT, 1, 0x1B, INVOKE_FUNC, NULL, 3,
     {P_ROW, P_COL, {"data", VT_PTR, VT_BSTR, NULL, OUT_RETVAL_}}},
    {"ITavCustTableReplay", 15, "RowCount", SIG_LONG_OUT, 1, 0x1C, INVOKE_PROPERTYGET, NULL, 1,
     {{"rows_num", VT_PTR, VT_I4, NULL, OUT_RETVAL_}}},
    {"ITavCustTableReplay", 16, "ColumnCount", SIG_SHORT_OUT, 1, 0x1D, INVOKE_PROPERTYGET, NULL, 1,
     {{"cols_num", VT_PTR, VT_I2, NULL, OUT_RETVAL_}}},
    {"ITavCustTableReplay", 17, "MakeCellVisible", SIG_CELL, 1, 0x1E, INVOKE_FUNC, NULL, 2, {P_ROW, P_COL}},
    {"ITavCustTableReplay", 18, "GetCellProperty", SIG_CELL_PROPERTY, 1, 0x1F, INVOKE_FUNC,
     "Obtains a property of the specified cell", 4,
     {P_ROW, P_COL, {"PropertyName", VT_BSTR, 0, NULL, IN_}, {"PropertyValue", VT_PTR, VT_VARIANT, NULL, OUT_RETVAL_}}},
    {"ITavCustTableReplay", 19, "GetCellScreenPoint", SIG_CELL_POINT, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 20, "GetClickPoint", HOOK_CLICK_POINT, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 21, "SelectWithoutClick", HOOK_CELL, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 22, "PutCellText", HOOK_CELL_TEXT, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 23, "GetCellText", HOOK_CELL_TEXT_OUT, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 24, "CountRows", HOOK_COUNT, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 25, "CountColumns", HOOK_COUNT, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 26, "NormalizeIndex", HOOK_INDEX, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 27, "PrepareReplay", HOOK_PREPARE, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 28, "ClickAt", HOOK_CLICK, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 29, "DoubleClickAt", HOOK_CLICK, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 30, "RecordStep", HOOK_RECORD_STEP, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 31, "RecordStepById", HOOK_RECORD_STEP_BY_ID, 0, 0, 0, NULL, 0, {{0}}},

    {"ITavCustomRecord", 3, "ProcessMessage", SIG_PROCESS_MESSAGE, 1, 0x60010000, INVOKE_FUNC, NULL, 5,
     {{"lhWnd", VT_I4, 0, NULL, IN_},
      {"uMsg", VT_UINT, 0, NULL, IN_},
      {"wParam", VT_USERDEFINED, 0, "UINT_PTR", IN_},
      {"lParam", VT_USERDEFINED, 0, "LONG_PTR", IN_},
      {"eMsgStatus", VT_PTR, VT_USERDEFINED, "tagTavRecordMsgStatus", PARAMFLAG_FOUT}}},
};

const int kMemberCount = COUNT(kMembers);

/* For the listing of what was found: rows run and rows failed per member. */
static int g_memberRuns[COUNT(kMembers)];
static int g_memberFailures[COUNT(kMembers)];

void tally_member(const MemberRow* member, int failuresBefore, int failuresAfter)
{
    g_memberRuns[member - kMembers]++;
    if (failuresAfter > failuresBefore)
        g_memberFailures[member - kMembers]++;
}

const MemberRow* find_member(const char* name)
{
    for (int i = 0; i < COUNT(kMembers); ++i)
        if (strcmp(kMembers[i].name, name) == 0)
            return &kMembers[i];
    printf("contract_test: no member %s in the table\n", name);
    exit(3);
}

void show_members(void)
{
    for (int i = 0; i < COUNT(kMembers); ++i) {
        const MemberRow* m = &kMembers[i];
        if (!g_memberRuns[i])
            printf("found: %s slot %d %s: not called\n", m->iface, m->slot, m->name);
        else if (g_memberFailures[i])
            printf("found: %s slot %d %s: NOT as declared in %d of %d rows\n", m->iface, m->slot, m->name,
                   g_memberFailures[i], g_memberRuns[i]);
        else
            printf("found: %s slot %d %s: as declared (rows: %d)\n", m->iface, m->slot, m->name, g_memberRuns[i]);
    }
}
