/* The type library, as LoadTypeLibEx reads it from the DLL: the library's attributes, its
 * descriptions in order (kTypes), each description in full, and every described member of
 * kMembers with its parameters; the enumeration's constants (kStatusValues) and the coclass's
 * interfaces (kImplemented). */
#include "harness.h"

/* Both buffers are emptied first, so a failed lookup or an absent string leaves "" instead of
   stale text. The one size bounds both outputs, so callers pass the size of the smaller buffer.
   The strings belong to this function once the call succeeds; SysFreeString accepts NULL, so one
   exit covers every case. */
static void doc_of(ITypeInfo* info, MEMBERID member, char* name, char* help, int size)
{
    BSTR n = NULL, h = NULL;
    name[0] = help[0] = 0;
    if (SUCCEEDED(ITypeInfo_GetDocumentation(info, member, &n, &h, NULL, NULL))) {
        if (n)
            narrow(n, name, size);
        if (h)
            narrow(h, help, size);
    }
    SysFreeString(n);
    SysFreeString(h);
}

/* An HREFTYPE only has meaning within the description it was read from, so info must be that
   description. The result is a new reference the caller releases, or NULL when the reference
   cannot be resolved. */
static ITypeInfo* referenced(ITypeInfo* info, HREFTYPE ref)
{
    ITypeInfo* other = NULL;
    return SUCCEEDED(ITypeInfo_GetRefTypeInfo(info, ref, &other)) ? other : NULL;
}

/* The interface half of a dual interface, the interface itself otherwise (a new reference). */
static ITypeInfo* interface_half(ITypeInfo* info)
{
    HREFTYPE ref;
    TYPEATTR* attr = NULL;
    /* TKIND_MAX matches no real kind, so when the attributes cannot be read the function falls
       through to returning info itself. */
    TYPEKIND kind = TKIND_MAX;
    if (SUCCEEDED(ITypeInfo_GetTypeAttr(info, &attr))) {
        kind = attr->typekind;
        ITypeInfo_ReleaseTypeAttr(info, attr);
    }
    /* Index -1 is the type library convention for the other half of a dual interface. The call
       fails for a dispatch interface that is not dual, which then counts as its own half. If the
       half exists but cannot be opened the result is NULL, so callers test for it. */
    if (kind == TKIND_DISPATCH && SUCCEEDED(ITypeInfo_GetRefTypeOfImplType(info, -1, &ref)))
        return referenced(info, ref);
    ITypeInfo_AddRef(info);
    return info;
}

/* Puts a library type into words that can be compared with those of expected_type_text. A pointer
   writes its prefix and recurses into what remains of the buffer, so a VARIANT* (VT_VARIANT is 12)
   reads "pointer to vt 12". User-defined types are given by name, because their reference numbers
   are private to the library; an unresolved one reads "?". */
static void type_text(ITypeInfo* info, const TYPEDESC* type, char* out, size_t size)
{
    char name[128], help[128];
    if (type->vt == VT_PTR) {
        snprintf(out, size, "pointer to ");
        type_text(info, type->lptdesc, out + strlen(out), size - strlen(out));
    } else if (type->vt == VT_USERDEFINED) {
        ITypeInfo* user = referenced(info, type->hreftype);
        if (user) {
            doc_of(user, MEMBERID_NIL, name, help, sizeof(name));
            ITypeInfo_Release(user);
        } else {
            snprintf(name, sizeof(name), "?");
        }
        snprintf(out, size, "%s", name);
    } else {
        snprintf(out, size, "vt %d", type->vt);
    }
}

/* The wording must stay identical to that of type_text, since the two results are compared as
   text. A row describes one level of indirection: a pointer to a pointer in the library gives
   "pointer to pointer to ..." and matches no row. */
static void expected_type_text(const ParamRow* p, char* out, size_t size)
{
    if (p->vt == VT_PTR && p->pointee == VT_USERDEFINED)
        snprintf(out, size, "pointer to %s", p->user);
    else if (p->vt == VT_PTR)
        snprintf(out, size, "pointer to vt %d", p->pointee);
    else if (p->vt == VT_USERDEFINED)
        snprintf(out, size, "%s", p->user);
    else
        snprintf(out, size, "vt %d", p->vt);
}

/* index is the function's position in the description, while m->slot is its place in the vtable;
   the two are independent. check_interface_members works out the index by counting described rows. */
static void check_member(ITypeInfo* half, int index, const MemberRow* m)
{
    FUNCDESC* func = NULL;
    char label[96], got[160], want[160], help[160];
    snprintf(label, sizeof(label), "%s.%s", m->iface, m->name);
    if (FAILED(ITypeInfo_GetFuncDesc(half, index, &func))) {
        fail(label, "no function at index %d", index);
        return;
    }
    /* GetNames puts the member's own name first and the parameters after it, so parameter k is
       names[k + 1]. Eight entries leave room for the member and the five parameters a row can
       hold. */
    BSTR names[8] = {0};
    UINT nameCount = 0;
    ITypeInfo_GetNames(half, func->memid, names, COUNT(names), &nameCount);
    check_text(label, "name", narrow(nameCount ? names[0] : NULL, got, sizeof(got)), m->name);
    /* oVft is a byte offset, so it depends on the pointer size: slot 7 is 28 in a 32-bit build and
       56 in a 64-bit one. */
    check_long(label, "oVft", func->oVft, (long)(m->slot * sizeof(void*)));
    check_long(label, "memid", func->memid, m->dispid);
    check_long(label, "invoke kind", func->invkind, m->invkind);
    check_long(label, "function kind", func->funckind, FUNC_PUREVIRTUAL);
    check_long(label, "calling convention", func->callconv, CC_STDCALL);
    check_long(label, "return type", func->elemdescFunc.tdesc.vt, VT_HRESULT);
    doc_of(half, func->memid, got, help, sizeof(got));
    check_text(label, "help string", help, m->help ? m->help : "");
    check_long(label, "parameter count", func->cParams, m->paramCount);
    /* The loop stops at the shorter of the two lists, so a count mismatch, already reported above,
       cannot lead to a read past either one. */
    for (int k = 0; k < func->cParams && k < m->paramCount; ++k) {
        const ParamRow* p = &m->params[k];
        const ELEMDESC* e = &func->lprgelemdescParam[k];
        char plabel[128];
        snprintf(plabel, sizeof(plabel), "%s parameter %d", label, k + 1);
        /* A parameter the library leaves unnamed has no entry in names and is compared as "". */
        check_text(plabel, "name", (UINT)(k + 1) < nameCount ? narrow(names[k + 1], got, sizeof(got)) : "", p->name);
        type_text(half, &e->tdesc, got, sizeof(got));
        expected_type_text(p, want, sizeof(want));
        check_text(plabel, "type", got, want);
        if (e->paramdesc.wParamFlags != p->flags)
            fail(plabel, "parameter flags 0x%X, expected 0x%X", e->paramdesc.wParamFlags, p->flags);
        /* The default is looked at only when both sides declare one; a flag on one side alone has
           already been reported by the comparison above. */
        if ((p->flags & PARAMFLAG_FHASDEFAULT) && (e->paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT)) {
            /* A 32-bit integer 0; INT is one as much as long is. */
            const VARIANT* value = e->paramdesc.pparamdescex ? &e->paramdesc.pparamdescex->varDefaultValue : NULL;
            if (!value)
                fail(plabel, "no default value");
            else if ((V_VT(value) != VT_I4 && V_VT(value) != VT_INT) || V_I4(value) != 0)
                fail(plabel, "default of vt 0x%04X, expected a 32-bit integer 0", V_VT(value));
        }
    }
    /* nameCount is still 0 if GetNames failed, so nothing is freed then. */
    for (UINT k = 0; k < nameCount; ++k)
        SysFreeString(names[k]);
    /* e, value and the type descriptions all point into func, so it is released only after the
       last check. */
    ITypeInfo_ReleaseFuncDesc(half, func);
}

/* Pairs the described rows of kMembers for this interface with the library's functions by
   position, so those rows must stand in the library's function order. Rows that are not described
   are skipped without using up an index: described, undescribed, described gives indexes 0 and 1. */
static void check_interface_members(const TypeRow* type, ITypeInfo* info)
{
    ITypeInfo* half = interface_half(info);
    TYPEATTR* attr = NULL;
    if (!half || FAILED(ITypeInfo_GetTypeAttr(half, &attr))) {
        fail(type->name, "no interface description");
        if (half)
            ITypeInfo_Release(half);
        return;
    }
    char text[64];
    check_long(type->name, "kind of the interface half", attr->typekind, TKIND_INTERFACE);
    if (!IsEqualGUID(&attr->guid, type->guid))
        fail(type->name, "the interface half's GUID is %s", guid_text(&attr->guid, text, sizeof(text)));
    check_long(type->name, "cbSizeVft", attr->cbSizeVft, (long)(type->vtableSlots * sizeof(void*)));
    if ((attr->wTypeFlags & type->interfaceFlags) != type->interfaceFlags)
        fail(type->name, "the interface half's type flags 0x%X lack 0x%X", attr->wTypeFlags, type->interfaceFlags);
    int expected = 0;
    for (int i = 0; i < kMemberCount; ++i) {
        if (!kMembers[i].described || strcmp(kMembers[i].iface, type->name) != 0)
            continue;
        /* Rows beyond the library's last function are still counted but not looked up, so the
           shortage shows once, in the count check after the loop. */
        if (expected < attr->cFuncs)
            check_member(half, expected, &kMembers[i]);
        ++expected;
    }
    check_long(type->name, "number of functions", attr->cFuncs, expected);

    HREFTYPE ref;
    ITypeInfo* base = NULL;
    if (attr->cImplTypes == 1 && SUCCEEDED(ITypeInfo_GetRefTypeOfImplType(half, 0, &ref)))
        base = referenced(half, ref);
    if (!base) {
        fail(type->name, "no base interface");
    } else {
        char name[64], help[160];
        doc_of(base, MEMBERID_NIL, name, help, sizeof(name));
        check_text(type->name, "base interface", name, type->base);
        ITypeLib* library = NULL;
        UINT index = 0;
        TLIBATTR* libAttr = NULL;
        /* The base's name alone would not tell apart two interfaces of the same name, so the
           library that contains it is identified too. library can be set even when its attributes
           cannot be read, which is why it is released separately below. */
        if (SUCCEEDED(ITypeInfo_GetContainingTypeLib(base, &library, &index)) &&
            SUCCEEDED(ITypeLib_GetLibAttr(library, &libAttr))) {
            if (!IsEqualGUID(&libAttr->guid, type->baseLibrary))
                fail(type->name, "base interface from library %s", guid_text(&libAttr->guid, text, sizeof(text)));
            /* This compares addresses, not GUID contents: the version is checked for rows whose
               baseLibrary points at this very constant. */
            if (type->baseLibrary == &kLIBID_stdole2)
                check_long(type->name, "stdole2 major version", libAttr->wMajorVerNum, 2);
            ITypeLib_ReleaseTLibAttr(library, libAttr);
        }
        if (library)
            ITypeLib_Release(library);
        ITypeInfo_Release(base);
    }
    /* The attributes are owned by half and must be given back before the reference to it is
       dropped. */
    ITypeInfo_ReleaseTypeAttr(half, attr);
    ITypeInfo_Release(half);
}

/* Interfaces are compared by position, so kImplemented must follow the coclass's own order. */
static void check_coclass(const TypeRow* type, ITypeInfo* info, const TYPEATTR* attr)
{
    check_long(type->name, "number of implemented interfaces", attr->cImplTypes, kImplementedCount);
    for (int k = 0; k < attr->cImplTypes && k < kImplementedCount; ++k) {
        HREFTYPE ref;
        /* -1 remains if the flags cannot be read, and name likewise stays "" if the interface
           cannot be resolved, so either failure shows as a mismatch in the checks below. */
        INT flags = -1;
        char name[64] = "", help[160];
        ITypeInfo* implemented = NULL;
        if (SUCCEEDED(ITypeInfo_GetRefTypeOfImplType(info, k, &ref)))
            implemented = referenced(info, ref);
        if (implemented) {
            doc_of(implemented, MEMBERID_NIL, name, help, sizeof(name));
            ITypeInfo_Release(implemented);
        }
        ITypeInfo_GetImplTypeFlags(info, k, &flags);
        check_text(kImplemented[k].name, "implemented interface", name, kImplemented[k].name);
        check_long(kImplemented[k].name, "implementation flags", flags, kImplemented[k].flags);
    }
}

static void check_enum(const TypeRow* type, ITypeInfo* info, const TYPEATTR* attr)
{
    check_long(type->name, "number of constants", attr->cVars, kStatusValueCount);
    for (int k = 0; k < attr->cVars && k < kStatusValueCount; ++k) {
        VARDESC* var = NULL;
        if (FAILED(ITypeInfo_GetVarDesc(info, k, &var))) {
            fail(kStatusValues[k].name, "no constant at index %d", k);
            continue;
        }
        char name[64], help[160];
        doc_of(info, var->memid, name, help, sizeof(name));
        check_text(kStatusValues[k].name, "name", name, kStatusValues[k].name);
        check_long(kStatusValues[k].name, "kind", var->varkind, VAR_CONST);
        VARIANT value;
        VariantInit(&value);
        /* The constant may be stored in another integer type, so it is converted to VT_I4 before
           comparing. A VT_I4 result owns no memory and needs no clearing. */
        if (var->lpvarValue && SUCCEEDED(VariantChangeType(&value, var->lpvarValue, 0, VT_I4)))
            check_long(kStatusValues[k].name, "value", V_I4(&value), kStatusValues[k].value);
        else
            fail(kStatusValues[k].name, "no 32-bit integer value");
        ITypeInfo_ReleaseVarDesc(info, var);
    }
}

/* Checks the description as the library hands it out by index. For a dual interface that is the
   dispatch half; its interface half and members are left to check_interface_members. */
static void check_type(const TypeRow* type, ITypeInfo* info)
{
    TYPEATTR* attr = NULL;
    char name[64], help[160], text[64];
    if (FAILED(ITypeInfo_GetTypeAttr(info, &attr))) {
        fail(type->name, "no attributes");
        return;
    }
    check_long(type->name, "kind", attr->typekind, type->kind);
    if (type->guid && !IsEqualGUID(&attr->guid, type->guid))
        fail(type->name, "GUID %s", guid_text(&attr->guid, text, sizeof(text)));
    /* Flags are tested as two masks and bits in neither are ignored: with flagsSet 0x40, a value
       of 0x1040 passes and 0x1000 fails. */
    if ((attr->wTypeFlags & type->flagsSet) != type->flagsSet)
        fail(type->name, "type flags 0x%X lack 0x%X", attr->wTypeFlags, type->flagsSet);
    if (attr->wTypeFlags & type->flagsClear)
        fail(type->name, "type flags 0x%X hold 0x%X", attr->wTypeFlags, attr->wTypeFlags & type->flagsClear);
    doc_of(info, MEMBERID_NIL, name, help, sizeof(name));
    check_text(type->name, "help string", help, type->help);
    if (type->kind == TKIND_COCLASS)
        check_coclass(type, info, attr);
    else if (type->kind == TKIND_ALIAS)
        check_long(type->name, "aliased type", attr->tdescAlias.vt, type->alias);
    else if (type->kind == TKIND_ENUM)
        check_enum(type, info, attr);
    ITypeInfo_ReleaseTypeAttr(info, attr);
}

/* Filled by check_type_library with entries such as "0 A, 1 B" and printed by show_library_order;
   it stays empty if the library cannot be loaded. */
static char g_libraryOrder[512];

void check_type_library(void)
{
    ITypeLib* library = NULL;
    begin_group("type library: library");
    /* REGKIND_NONE loads the library without registering it, so the test leaves the registry
       alone. */
    HRESULT hr = LoadTypeLibEx(g_dllPath, REGKIND_NONE, &library);
    check_hr("QUORLINLib", "LoadTypeLibEx", hr, S_OK);
    if (FAILED(hr))
        return;
    TLIBATTR* attr = NULL;
    if (SUCCEEDED(ITypeLib_GetLibAttr(library, &attr))) {
        char text[64];
        if (!IsEqualGUID(&attr->guid, &kLIBID_QUORLINLib))
            fail("QUORLINLib", "identifier %s", guid_text(&attr->guid, text, sizeof(text)));
        check_long("QUORLINLib", "major version", attr->wMajorVerNum, 1);
        check_long("QUORLINLib", "minor version", attr->wMinorVerNum, 0);
        check_long("QUORLINLib", "locale", (long)attr->lcid, 0);
        check_long("QUORLINLib", "system kind", attr->syskind, LIBRARY_SYSKIND);
        ITypeLib_ReleaseTLibAttr(library, attr);
    }
    BSTR name = NULL, help = NULL;
    char nameText[64], helpText[128];
    /* Index -1 asks for the documentation of the library itself, not of one of its types. */
    ITypeLib_GetDocumentation(library, -1, &name, &help, NULL, NULL);
    check_text("QUORLINLib", "name", narrow(name, nameText, sizeof(nameText)), "QUORLINLib");
    check_text("QUORLINLib", "help string", narrow(help, helpText, sizeof(helpText)),
               "Vantrel support for Formula 1 grid 1.0 Type Library");
    SysFreeString(name);
    SysFreeString(help);

    /* Every description by index, matched to its row by name: the order is one check of its own,
     * and a description out of place is still checked in full. */
    begin_group("type library: order");
    /* Indexed by row of kTypes, not by library index, so surplus descriptions cannot overrun it.
       Each non-NULL entry owns one reference, and NULL means the row has not been found. */
    ITypeInfo** found = (ITypeInfo**)calloc((size_t)kTypeCount, sizeof(*found));
    if (!found) {
        fail("type descriptions", "no memory to hold them");
        ITypeLib_Release(library);
        return;
    }
    UINT count = ITypeLib_GetTypeInfoCount(library);
    check_long("type descriptions", "count", (long)count, kTypeCount);
    for (UINT i = 0; i < count; ++i) {
        ITypeInfo* info = NULL;
        char typeName[64], typeHelp[160], label[32];
        snprintf(label, sizeof(label), "index %u", i);
        if (FAILED(ITypeLib_GetTypeInfo(library, i, &info))) {
            fail(label, "no description");
            continue;
        }
        doc_of(info, MEMBERID_NIL, typeName, typeHelp, sizeof(typeName));
        /* Recorded before the row is looked up, so unexpected descriptions appear in the printed
           order as well. */
        append(g_libraryOrder, sizeof(g_libraryOrder), "%s%u %s", i ? ", " : "", i, typeName);
        int row = -1;
        for (int k = 0; k < kTypeCount; ++k)
            if (strcmp(kTypes[k].name, typeName) == 0)
                row = k;
        if (row < 0) {
            fail(label, "an unexpected description %s", typeName);
            ITypeInfo_Release(info);
            continue;
        }
        /* With rows A, B, C and a library holding A, C, B, C is reported at index 1, expected at
           2, and B at index 2, expected at 1. */
        if ((UINT)row != i)
            fail(typeName, "at index %u, expected at index %d", i, row);
        /* If two descriptions share a name, the later one replaces the earlier, whose reference is
           dropped here. */
        if (found[row])
            ITypeInfo_Release(found[row]);
        found[row] = info;
    }
    for (int k = 0; k < kTypeCount; ++k)
        if (!found[k])
            fail(kTypes[k].name, "not in the library");

    begin_group("type library: descriptions");
    for (int k = 0; k < kTypeCount; ++k)
        if (found[k])
            check_type(&kTypes[k], found[k]);

    begin_group("type library: interfaces and members");
    /* Dual interfaces arrive as TKIND_DISPATCH and plain ones as TKIND_INTERFACE; interface_half
       accepts both. */
    for (int k = 0; k < kTypeCount; ++k)
        if (found[k] && (kTypes[k].kind == TKIND_DISPATCH || kTypes[k].kind == TKIND_INTERFACE))
            check_interface_members(&kTypes[k], found[k]);

    for (int k = 0; k < kTypeCount; ++k)
        if (found[k])
            ITypeInfo_Release(found[k]);
    free(found);
    ITypeLib_Release(library);
}

/* Has an order to show only after check_type_library has run. */
void show_library_order(void)
{
    printf("found: type library order: %s\n", g_libraryOrder);
}
