// Prints what a type library declares: the library's attributes, then every type description with
// its kind, GUID and flags, and the members of each interface. Usage: TypeLibInfo FILE
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <cstdio>

namespace {

// An unlisted value yields "?" rather than null, so the result can go straight to a %s; the two
// functions below do the same.
const char* KindName(TYPEKIND kind)
{
    switch (kind) {
    case TKIND_ENUM: return "enum";
    case TKIND_RECORD: return "record";
    case TKIND_MODULE: return "module";
    case TKIND_INTERFACE: return "interface";
    case TKIND_DISPATCH: return "dispinterface";
    case TKIND_COCLASS: return "coclass";
    case TKIND_ALIAS: return "alias";
    case TKIND_UNION: return "union";
    default: return "?";
    }
}

const char* InvokeKindName(INVOKEKIND kind)
{
    switch (kind) {
    case INVOKE_FUNC: return "method";
    case INVOKE_PROPERTYGET: return "propget";
    case INVOKE_PROPERTYPUT: return "propput";
    case INVOKE_PROPERTYPUTREF: return "propputref";
    default: return "?";
    }
}

const char* SysKindName(SYSKIND kind)
{
    switch (kind) {
    case SYS_WIN16: return "win16";
    case SYS_WIN32: return "win32";
    case SYS_MAC: return "mac";
    case SYS_WIN64: return "win64";
    default: return "?";
    }
}

// The integer types that aliases stand for here; others by number.
void PrintAliasTarget(const TYPEDESC& desc)
{
    // The text continues the type's own line, so it starts with a space and has no newline. A
    // pointer alias (VT_PTR, 26) prints " = vt 26".
    switch (desc.vt) {
    case VT_I4: std::printf(" = VT_I4"); break;
    case VT_UI4: std::printf(" = VT_UI4"); break;
    case VT_I8: std::printf(" = VT_I8"); break;
    case VT_UI8: std::printf(" = VT_UI8"); break;
    default: std::printf(" = vt %u", desc.vt); break;
    }
}

void PrintGuid(const GUID& guid)
{
    // The text form of a GUID takes 38 characters with its braces, plus the terminator, so 40 is
    // enough.
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    std::printf("%ls", text);
}

// Each word brings its own leading space, so no flags print nothing; 0x140 prints " dual
// oleautomation". Other bits are passed over silently.
void PrintFlags(WORD flags)
{
    if (flags & TYPEFLAG_FDUAL) std::printf(" dual");
    if (flags & TYPEFLAG_FOLEAUTOMATION) std::printf(" oleautomation");
    if (flags & TYPEFLAG_FDISPATCHABLE) std::printf(" dispatchable");
    if (flags & TYPEFLAG_FCANCREATE) std::printf(" creatable");
}

// A loaded library gives member offsets in bytes, in vtable slots of the loading process's size.
const int kSlotBytes = sizeof(void*);

void PrintMembers(ITypeInfo* info, const TYPEATTR* attr)
{
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func)))
            continue;
        // A dispatch interface lists IUnknown's and IDispatch's members first; they say nothing new.
        if (attr->typekind == TKIND_DISPATCH && (ULONG)func->memid >= 0x60000000UL) {
            info->ReleaseFuncDesc(func);
            continue;
        }
        BSTR names[16] = {};
        UINT count = 0;
        info->GetNames(func->memid, names, 16, &count);
        std::printf("    [slot %d] id 0x%lX %s %ls(", func->oVft / kSlotBytes, (unsigned long)func->memid,
                    InvokeKindName(func->invkind), names[0]);
        for (UINT p = 1; p < count; ++p)
            std::printf("%s%ls", p > 1 ? ", " : "", names[p]);
        std::printf(")\n");
        for (UINT p = 0; p < count; ++p)
            SysFreeString(names[p]);
        info->ReleaseFuncDesc(func);
    }
    for (UINT i = 0; i < attr->cVars; ++i) {
        VARDESC* var = nullptr;
        if (FAILED(info->GetVarDesc(i, &var)))
            continue;
        BSTR name = nullptr;
        UINT count = 0;
        info->GetNames(var->memid, &name, 1, &count);
        VARIANT value;
        VariantInit(&value);
        if (var->varkind == VAR_CONST)
            VariantChangeType(&value, var->lpvarValue, 0, VT_I4);
        std::printf("    %ls = %ld\n", name, V_VT(&value) == VT_I4 ? V_I4(&value) : 0L);
        SysFreeString(name);
        info->ReleaseVarDesc(var);
    }
}

void PrintType(ITypeLib* lib, UINT index)
{
    ITypeInfo* info = nullptr;
    if (FAILED(lib->GetTypeInfo(index, &info)))
        return;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
        BSTR name = nullptr;
        lib->GetDocumentation(index, &name, nullptr, nullptr, nullptr);
        std::printf("  %u %s %ls ", index + 1, KindName(attr->typekind), name);
        PrintGuid(attr->guid);
        PrintFlags(attr->wTypeFlags);
        if (attr->typekind == TKIND_ALIAS)
            PrintAliasTarget(attr->tdescAlias);
        std::printf("\n");
        SysFreeString(name);
        PrintMembers(info, attr);
        info->ReleaseTypeAttr(attr);
    }
    info->Release();
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: TypeLibInfo FILE\n");
        return 2;
    }
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadTypeLibEx(argv[1], REGKIND_NONE, &lib);
    if (FAILED(hr)) {
        std::fprintf(stderr, "LoadTypeLibEx failed: 0x%08lX\n", (unsigned long)hr);
        return 1;
    }
    TLIBATTR* attr = nullptr;
    BSTR name = nullptr, help = nullptr;
    lib->GetDocumentation(-1, &name, &help, nullptr, nullptr);
    if (SUCCEEDED(lib->GetLibAttr(&attr))) {
        std::printf("library %ls ", name);
        PrintGuid(attr->guid);
        std::printf(" version %u.%u lcid %lu syskind %s \"%ls\"\n", attr->wMajorVerNum, attr->wMinorVerNum,
                    (unsigned long)attr->lcid, SysKindName(attr->syskind), help);
        lib->ReleaseTLibAttr(attr);
    }
    SysFreeString(name);
    SysFreeString(help);
    UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i)
        PrintType(lib, i);
    lib->Release();
    return 0;
}
