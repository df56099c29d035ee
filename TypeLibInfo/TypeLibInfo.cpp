// Prints what a type library declares: the library's attributes, then every type description with
// its kind, GUID and flags, and the members of each interface. Usage: TypeLibInfo FILE
// PrintLibrary, PrintType and PrintMembers (PrintFunction, PrintVariable) write those lines; the
// *Name functions spell the platform's enumerations.
#include "platform/ComBSTR.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"
#include "platform/TypeDesc.h"
#include "platform/VtableSlot.h"

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <cstdio>

namespace {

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
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    std::printf("%ls", text);
}

void PrintFlags(WORD flags)
{
    if (flags & TYPEFLAG_FDUAL) std::printf(" dual");
    if (flags & TYPEFLAG_FOLEAUTOMATION) std::printf(" oleautomation");
    if (flags & TYPEFLAG_FDISPATCHABLE) std::printf(" dispatchable");
    if (flags & TYPEFLAG_FCANCREATE) std::printf(" creatable");
}

// The names of a member, the member's own first, each in a holder.
UINT MemberNames(ITypeInfo* info, MEMBERID id, CComBSTR (&names)[16])
{
    BSTR given[16] = {};
    UINT count = 0;
    info->GetNames(id, given, 16, &count);
    for (UINT p = 0; p < count; ++p)
        names[p].Attach(given[p]);
    return count;
}

void PrintFunction(ITypeInfo* info, const TYPEATTR* attr, UINT index)
{
    CFuncDesc func;
    if (FAILED(func.Read(info, index)))
        return;
    // A dispatch interface lists IUnknown's and IDispatch's members first; they say nothing new.
    if (attr->typekind == TKIND_DISPATCH && (ULONG)func->memid >= 0x60000000UL)
        return;
    CComBSTR names[16];
    UINT count = MemberNames(info, func->memid, names);
    std::printf("    [slot %d] id 0x%lX %s %ls(", SlotOf(func->oVft), (unsigned long)func->memid,
                InvokeKindName(func->invkind), names[0].m_str);
    for (UINT p = 1; p < count; ++p)
        std::printf("%s%ls", p > 1 ? ", " : "", names[p].m_str);
    std::printf(")\n");
}

void PrintVariable(ITypeInfo* info, UINT index)
{
    CVarDesc var;
    if (FAILED(var.Read(info, index)))
        return;
    CComBSTR name;
    UINT count = 0;
    info->GetNames(var->memid, &name, 1, &count);
    CComVariant value;
    if (var->varkind == VAR_CONST)
        value.ChangeType(VT_I4, var->lpvarValue);
    std::printf("    %ls = %ld\n", name.m_str, V_VT(&value) == VT_I4 ? V_I4(&value) : 0L);
}

void PrintMembers(ITypeInfo* info, const TYPEATTR* attr)
{
    for (UINT i = 0; i < attr->cFuncs; ++i)
        PrintFunction(info, attr, i);
    for (UINT i = 0; i < attr->cVars; ++i)
        PrintVariable(info, i);
}

void PrintType(ITypeLib* lib, UINT index)
{
    CComPtr<ITypeInfo> info;
    CTypeAttr attr;
    if (FAILED(lib->GetTypeInfo(index, &info)) || FAILED(attr.Read(info)))
        return;
    CComBSTR name;
    lib->GetDocumentation(index, &name, nullptr, nullptr, nullptr);
    std::printf("  %u %s %ls ", index + 1, KindName(attr->typekind), name.m_str);
    PrintGuid(attr->guid);
    PrintFlags(attr->wTypeFlags);
    if (attr->typekind == TKIND_ALIAS)
        PrintAliasTarget(attr->tdescAlias);
    std::printf("\n");
    PrintMembers(info, attr);
}

void PrintLibrary(ITypeLib* lib)
{
    CComBSTR name, help;
    lib->GetDocumentation(-1, &name, &help, nullptr, nullptr);
    CLibAttr attr;
    if (FAILED(attr.Read(lib)))
        return;
    std::printf("library %ls ", name.m_str);
    PrintGuid(attr->guid);
    std::printf(" version %u.%u lcid %lu syskind %s \"%ls\"\n", attr->wMajorVerNum, attr->wMinorVerNum,
                (unsigned long)attr->lcid, SysKindName(attr->syskind), help.m_str);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: TypeLibInfo FILE\n");
        return 2;
    }
    CComPtr<ITypeLib> lib;
    HRESULT hr = LoadTypeLibEx(argv[1], REGKIND_NONE, &lib);
    if (FAILED(hr)) {
        std::fprintf(stderr, "LoadTypeLibEx failed: 0x%08lX\n", (unsigned long)hr);
        return 1;
    }
    PrintLibrary(lib);
    UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i)
        PrintType(lib, i);
    return 0;
}
