// Rewrites a type library with its type descriptions in the order a host expects to find them by
// index, through the platform's own writer (ICreateTypeLib2). widl always writes a base interface
// before the interfaces derived from it, whatever the IDL's order.
// Usage: TypeLibOrder SOURCE TARGET NAME...   (every description of SOURCE named once, in order)
// Both files may be given relative to the current directory. Everything else is copied as it is:
// the library's attributes and custom data, and for each description its attributes, custom data,
// implemented interfaces, functions (names, default values, help strings), constants and aliased
// type. A library holding what this copy would lose (custom data on members, fixed-size arrays,
// two functions sharing a member id) is refused. The writer stores the default value of an INT
// parameter as a 32-bit integer (VT_I4) of the same value.
// Reorder does the copy, one Copy* step per part of a description; a step that fails throws a
// Failure (Check, Refuse), which ends the run with what failed and the platform's answer.
#include "platform/ComBSTR.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"
#include "platform/TypeDesc.h"

#include <windows.h>
#include <oleauto.h>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace {

// The first step that failed, with the platform's answer (S_OK where the refusal is our own); it
// ends the run.
struct Failure {
    std::wstring what;
    HRESULT hr;
};

void Check(HRESULT hr, const std::wstring& what)
{
    if (FAILED(hr))
        throw Failure{what, hr};
}

[[noreturn]] void Refuse(const std::wstring& what)
{
    throw Failure{what, S_OK};
}

template <class T>
CComPtr<T> Query(IUnknown* from, const std::wstring& what)
{
    CComPtr<T> result;
    Check(from->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&result)), what);
    return result;
}

std::wstring FullPath(const wchar_t* path)
{
    wchar_t full[MAX_PATH];
    DWORD length = GetFullPathNameW(path, MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH)
        throw Failure{std::wstring(L"resolve the path ") + path, HRESULT_FROM_WIN32(GetLastError())};
    return full;
}

bool SameObject(IUnknown* a, IUnknown* b)
{
    CComPtr<IUnknown> ia, ib;
    return SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ia))) &&
           SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ib))) && ia.p == ib.p;
}

std::wstring TypeName(ITypeLib* lib, UINT index)
{
    CComBSTR name;
    Check(lib->GetDocumentation(index, &name, nullptr, nullptr, nullptr), L"read a type description's name");
    return name.m_str ? name.m_str : L"";
}

// Source index of each description in the target's order.
std::vector<UINT> SourceIndices(ITypeLib* source, const std::vector<std::wstring>& order)
{
    UINT count = source->GetTypeInfoCount();
    if (order.size() != count)
        Refuse(L"the order names " + std::to_wstring(order.size()) + L" descriptions, the library holds " +
               std::to_wstring(count));
    std::vector<UINT> indices;
    std::set<UINT> taken;
    for (const std::wstring& name : order) {
        UINT index = 0;
        while (index < count && TypeName(source, index) != name)
            ++index;
        if (index == count)
            Refuse(L"the library holds no description named " + name);
        if (!taken.insert(index).second)
            Refuse(L"the order names " + name + L" twice");
        indices.push_back(index);
    }
    return indices;
}

// Custom data: a list of GUID-tagged values, read and written in one go.
struct CustomData {
    CUSTDATA data = {};
    ~CustomData() { ClearCustData(&data); }
};

template <class Set>
void CopyCustomData(const CUSTDATA& from, Set set)
{
    for (DWORD i = 0; i < from.cCustData; ++i)
        Check(set(from.prgCustData[i].guid, &from.prgCustData[i].varValue), L"write custom data");
}

// widl stamps a library with the time it ran, as a number and in the creator's text ("Created by
// WIDL version 7.0 at Sat Dec 19 00:49:32 2026\n"). With SOURCE_DATE_EPOCH set, as the build sets
// it, both name that time instead, so that two builds of one commit write the same library.
const GUID kCreatorText = {0xDE77BA65, 0x517C, 0x11D1, {0xA2, 0xDA, 0x00, 0x00, 0xF8, 0x77, 0x3C, 0xE9}};
const GUID kCreationTime = {0xDE77BA63, 0x517C, 0x11D1, {0xA2, 0xDA, 0x00, 0x00, 0xF8, 0x77, 0x3C, 0xE9}};

bool SourceDateEpoch(unsigned long& epoch)
{
    wchar_t text[32];
    DWORD length = GetEnvironmentVariableW(L"SOURCE_DATE_EPOCH", text, 32);
    if (length == 0 || length >= 32)
        return false;
    wchar_t* end = nullptr;
    epoch = std::wcstoul(text, &end, 10);
    return *end == L'\0';
}

// The creator's text with the time after its last " at " spelt as C's asctime spells it, in UTC.
std::wstring CreatorTextAt(const std::wstring& text, unsigned long epoch)
{
    size_t at = text.rfind(L" at ");
    if (at == std::wstring::npos)
        return text;
    std::time_t time = static_cast<std::time_t>(epoch);
    std::tm utc = *std::gmtime(&time);
    wchar_t date[64];
    std::wcsftime(date, 64, L"%a %b %d %H:%M:%S %Y\n", &utc);
    return text.substr(0, at + 4) + date;
}

// Writes one item of the library's custom data, its time stamp taken from SOURCE_DATE_EPOCH.
HRESULT SetStampedCustData(ICreateTypeLib2* target, const CUSTDATAITEM& item)
{
    unsigned long epoch = 0;
    if (!SourceDateEpoch(epoch))
        return target->SetCustData(item.guid, const_cast<VARIANT*>(&item.varValue));
    CComVariant value;
    if (IsEqualGUID(item.guid, kCreationTime)) {
        V_VT(&value) = VT_UI4;
        V_UI4(&value) = epoch;
        Check(value.ChangeType(V_VT(&item.varValue)), L"stamp the library's time");
    } else if (IsEqualGUID(item.guid, kCreatorText) && V_VT(&item.varValue) == VT_BSTR) {
        value = CComVariant(CreatorTextAt(V_BSTR(&item.varValue), epoch).c_str());
    } else {
        return target->SetCustData(item.guid, const_cast<VARIANT*>(&item.varValue));
    }
    return target->SetCustData(item.guid, &value);
}

// Custom data on members and implemented interfaces would be lost: a library holding any is refused.
void RefuseCustomData(HRESULT read, const CustomData& found, const std::wstring& where)
{
    Check(read, L"read the custom data of " + where);
    if (found.data.cCustData != 0)
        Refuse(L"custom data on " + where);
}

// The description a copy is made from: for a dual interface, the vtable interface, which carries the
// vtable slots and from which the platform derives the dispatch view again on loading.
CComPtr<ITypeInfo> Described(ITypeInfo* info)
{
    bool dual = false;
    {
        CTypeAttr attr;
        Check(attr.Read(info), L"read type attributes");
        dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
    }
    if (!dual)
        return info;
    HREFTYPE ref = 0;
    CComPtr<ITypeInfo> half;
    Check(info->GetRefTypeOfImplType(-1, &ref), L"find a dual interface's vtable interface");
    Check(info->GetRefTypeInfo(ref, &half), L"open a dual interface's vtable interface");
    return half;
}

// A member's documentation: help string and help context.
struct MemberHelp {
    CComBSTR text;
    DWORD context = 0;
};

MemberHelp HelpOf(ITypeInfo* info, MEMBERID id)
{
    MemberHelp help;
    Check(info->GetDocumentation(id, nullptr, &help.text, &help.context, nullptr), L"read a help string");
    return help;
}

// The member's name followed by its parameters' names, as many as the library stores.
std::vector<CComBSTR> NamesOf(ITypeInfo* info, MEMBERID id, UINT most)
{
    std::vector<BSTR> raw(most, nullptr);
    UINT count = 0;
    HRESULT hr = info->GetNames(id, raw.data(), most, &count);
    std::vector<CComBSTR> names(count);
    for (UINT i = 0; i < count; ++i)
        names[i].Attach(raw[i]);
    Check(hr, L"read a member's names");
    return names;
}

std::vector<LPOLESTR> Pointers(const std::vector<CComBSTR>& names)
{
    std::vector<LPOLESTR> pointers;
    for (const CComBSTR& name : names)
        pointers.push_back(name.m_str);
    return pointers;
}

class Reorder {
public:
    Reorder(ITypeLib* source, std::vector<UINT> order) : m_source(source), m_order(std::move(order))
    {
        m_targetOf.resize(m_order.size());
        for (UINT t = 0; t < m_order.size(); ++t)
            m_targetOf[m_order[t]] = t;
    }

    void Write(const std::wstring& path)
    {
        CreateLibrary(path);
        CopyLibraryAttributes();
        CreateTypes();
        for (UINT s = 0; s < m_order.size(); ++s)
            FillType(s);
        std::vector<bool> laidOut(m_order.size(), false);
        for (UINT s = 0; s < m_order.size(); ++s)
            LayOut(s, laidOut);
        Check(m_target->SaveAllChanges(), L"save " + path);
    }

private:
    // The target is written for the source's system kind: its pointer size sets the vtable offsets.
    void CreateLibrary(const std::wstring& path)
    {
        CLibAttr attr;
        Check(attr.Read(m_source), L"read the library's attributes");
        Check(CreateTypeLib2(attr->syskind, path.c_str(), &m_target), L"create " + path);
    }

    void CopyLibraryAttributes()
    {
        CLibAttr attr;
        Check(attr.Read(m_source), L"read the library's attributes");
        CComBSTR name, help, helpFile;
        DWORD context = 0;
        Check(m_source->GetDocumentation(-1, &name, &help, &context, &helpFile), L"read the library's documentation");

        Check(m_target->SetName(name), L"set the library's name");
        Check(m_target->SetGuid(attr->guid), L"set the library's GUID");
        Check(m_target->SetVersion(attr->wMajorVerNum, attr->wMinorVerNum), L"set the library's version");
        Check(m_target->SetLcid(attr->lcid), L"set the library's locale");
        Check(m_target->SetLibFlags(attr->wLibFlags), L"set the library's flags");
        if (help.m_str)
            Check(m_target->SetDocString(help), L"set the library's help string");
        if (helpFile.m_str)
            Check(m_target->SetHelpFileName(helpFile), L"set the library's help file");
        Check(m_target->SetHelpContext(context), L"set the library's help context");

        CComPtr<ITypeLib2> source2 = Query<ITypeLib2>(m_source, L"open the library's custom data");
        CustomData custom;
        Check(source2->GetAllCustData(&custom.data), L"read the library's custom data");
        for (DWORD i = 0; i < custom.data.cCustData; ++i)
            Check(SetStampedCustData(m_target, custom.data.prgCustData[i]), L"write the library's custom data");
    }

    // Every description is created first, in the target's order, so that its index is fixed before
    // any other refers to it.
    void CreateTypes()
    {
        for (UINT s : m_order) {
            CComPtr<ITypeInfo> info;
            Check(m_source->GetTypeInfo(s, &info), L"open a type description");
            CComPtr<ITypeInfo> described = Described(info);
            CTypeAttr attr;
            Check(attr.Read(described), L"read type attributes");
            CComPtr<ICreateTypeInfo> created;
            std::wstring name = TypeName(m_source, s);
            Check(m_target->CreateTypeInfo(const_cast<LPOLESTR>(name.c_str()), attr->typekind, &created),
                  L"create " + name);
            m_created.push_back(created);
        }
    }

    ICreateTypeInfo* CreatedFor(UINT source) const { return m_created[m_targetOf[source]]; }

    void FillType(UINT s)
    {
        std::wstring name = TypeName(m_source, s);
        try {
            CComPtr<ITypeInfo> info;
            Check(m_source->GetTypeInfo(s, &info), L"open the description");
            CComPtr<ITypeInfo> from = Described(info);
            ICreateTypeInfo* to = CreatedFor(s);
            CopyTypeAttributes(from, to);
            CopyImplTypes(from, to);
            CopyFunctions(from, to);
            CopyVariables(from, to);
            CopyAlias(from, to);
        } catch (const Failure& failure) {
            throw Failure{name + L": " + failure.what, failure.hr};
        }
    }

    void CopyTypeAttributes(ITypeInfo* from, ICreateTypeInfo* to)
    {
        CTypeAttr attr;
        Check(attr.Read(from), L"read type attributes");
        MemberHelp help = HelpOf(from, MEMBERID_NIL);
        if (!IsEqualGUID(attr->guid, GUID_NULL))
            Check(to->SetGuid(attr->guid), L"set the GUID");
        Check(to->SetTypeFlags(attr->wTypeFlags), L"set the type flags");
        if (help.text.m_str)
            Check(to->SetDocString(help.text), L"set the help string");
        Check(to->SetHelpContext(help.context), L"set the help context");
        Check(to->SetVersion(attr->wMajorVerNum, attr->wMinorVerNum), L"set the version");
        Check(to->SetAlignment(attr->cbAlignment), L"set the alignment");

        CComPtr<ITypeInfo2> from2 = Query<ITypeInfo2>(from, L"open the custom data");
        CComPtr<ICreateTypeInfo2> to2 = Query<ICreateTypeInfo2>(to, L"open the custom data's writer");
        CustomData custom;
        Check(from2->GetAllCustData(&custom.data), L"read the custom data");
        CopyCustomData(custom.data, [&](REFGUID guid, VARIANT* value) { return to2->SetCustData(guid, value); });
    }

    // The target's own handle to a description that the source's info refers to: its counterpart in
    // the target for a description of this library, the same description for another library's.
    HREFTYPE RefInTarget(ITypeInfo* from, ICreateTypeInfo* to, HREFTYPE ref)
    {
        CComPtr<ITypeInfo> referenced;
        Check(from->GetRefTypeInfo(ref, &referenced), L"open a referenced description");
        CComPtr<ITypeLib> lib;
        UINT index = 0;
        Check(referenced->GetContainingTypeLib(&lib, &index), L"find a referenced description's library");
        CComPtr<ITypeInfo> counterpart = referenced;
        if (SameObject(lib, m_source))
            counterpart = Query<ITypeInfo>(CreatedFor(index), L"open a created description");
        HREFTYPE result = 0;
        Check(to->AddRefTypeInfo(counterpart, &result), L"refer to another description");
        return result;
    }

    void CopyImplTypes(ITypeInfo* from, ICreateTypeInfo* to)
    {
        CTypeAttr attr;
        Check(attr.Read(from), L"read type attributes");
        CComPtr<ITypeInfo2> from2 = Query<ITypeInfo2>(from, L"open the custom data");
        for (UINT i = 0; i < attr->cImplTypes; ++i) {
            HREFTYPE ref = 0;
            INT flags = 0;
            Check(from->GetRefTypeOfImplType(i, &ref), L"read an implemented interface");
            Check(to->AddImplType(i, RefInTarget(from, to, ref)), L"add an implemented interface");
            Check(from->GetImplTypeFlags(i, &flags), L"read an implemented interface's flags");
            if (flags != 0)
                Check(to->SetImplTypeFlags(i, flags), L"set an implemented interface's flags");
            CustomData custom;
            RefuseCustomData(from2->GetAllImplTypeCustData(i, &custom.data), custom, L"an implemented interface");
        }
    }

    // A type as the target refers to it: every user-defined type in it, also behind pointers and in
    // safe arrays, by the target's own handle. The copies of pointed-to types live in pool.
    TYPEDESC Remapped(ITypeInfo* from, ICreateTypeInfo* to, const TYPEDESC& desc, std::deque<TYPEDESC>& pool)
    {
        TYPEDESC copy = desc;
        switch (desc.vt) {
        case VT_PTR:
        case VT_SAFEARRAY:
            pool.push_back(Remapped(from, to, *desc.lptdesc, pool));
            copy.lptdesc = &pool.back();
            break;
        case VT_USERDEFINED:
            copy.hreftype = RefInTarget(from, to, desc.hreftype);
            break;
        case VT_CARRAY:
            Refuse(L"a fixed-size array type");
        default:
            break;
        }
        return copy;
    }

    void CopyFunctions(ITypeInfo* from, ICreateTypeInfo* to)
    {
        CTypeAttr attr;
        Check(attr.Read(from), L"read type attributes");
        std::set<MEMBERID> seen;
        for (UINT i = 0; i < attr->cFuncs; ++i) {
            CFuncDesc func;
            Check(func.Read(from, i), L"read a function");
            // Names and help strings are read by member id: two functions sharing one (a property's
            // get and put) could not be told apart.
            if (!seen.insert(func->memid).second)
                Refuse(L"two functions with member id " + std::to_wstring(func->memid));
            CopyFunction(from, to, i, *func);
        }
    }

    void CopyFunction(ITypeInfo* from, ICreateTypeInfo* to, UINT index, const FUNCDESC& func)
    {
        std::deque<TYPEDESC> pool;
        std::vector<ELEMDESC> params(func.lprgelemdescParam, func.lprgelemdescParam + func.cParams);
        for (ELEMDESC& param : params)
            param.tdesc = Remapped(from, to, param.tdesc, pool);
        FUNCDESC copy = func;
        copy.lprgelemdescParam = params.data();
        copy.elemdescFunc.tdesc = Remapped(from, to, func.elemdescFunc.tdesc, pool);
        Check(to->AddFuncDesc(index, &copy), L"add a function");

        std::vector<CComBSTR> names = NamesOf(from, func.memid, func.cParams + 1);
        std::vector<LPOLESTR> pointers = Pointers(names);
        Check(to->SetFuncAndParamNames(index, pointers.data(), (UINT)pointers.size()), L"name a function");
        MemberHelp help = HelpOf(from, func.memid);
        if (help.text.m_str)
            Check(to->SetFuncDocString(index, help.text), L"set a function's help string");
        if (help.context != 0)
            Check(to->SetFuncHelpContext(index, help.context), L"set a function's help context");

        CComPtr<ITypeInfo2> from2 = Query<ITypeInfo2>(from, L"open the custom data");
        CustomData custom;
        RefuseCustomData(from2->GetAllFuncCustData(index, &custom.data), custom, L"a function");
        for (UINT p = 0; p < (UINT)func.cParams; ++p) {
            CustomData paramCustom;
            RefuseCustomData(from2->GetAllParamCustData(index, p, &paramCustom.data), paramCustom, L"a parameter");
        }
    }

    void CopyVariables(ITypeInfo* from, ICreateTypeInfo* to)
    {
        CTypeAttr attr;
        Check(attr.Read(from), L"read type attributes");
        CComPtr<ITypeInfo2> from2 = Query<ITypeInfo2>(from, L"open the custom data");
        for (UINT i = 0; i < attr->cVars; ++i) {
            CVarDesc var;
            Check(var.Read(from, i), L"read a variable");
            std::deque<TYPEDESC> pool;
            VARDESC copy = *var;
            copy.elemdescVar.tdesc = Remapped(from, to, var->elemdescVar.tdesc, pool);
            Check(to->AddVarDesc(i, &copy), L"add a variable");
            std::vector<CComBSTR> names = NamesOf(from, var->memid, 1);
            if (names.empty())
                Refuse(L"a variable without a name");
            Check(to->SetVarName(i, names[0]), L"name a variable");
            MemberHelp help = HelpOf(from, var->memid);
            if (help.text.m_str)
                Check(to->SetVarDocString(i, help.text), L"set a variable's help string");
            if (help.context != 0)
                Check(to->SetVarHelpContext(i, help.context), L"set a variable's help context");
            CustomData custom;
            RefuseCustomData(from2->GetAllVarCustData(i, &custom.data), custom, L"a variable");
        }
    }

    void CopyAlias(ITypeInfo* from, ICreateTypeInfo* to)
    {
        CTypeAttr attr;
        Check(attr.Read(from), L"read type attributes");
        if (attr->typekind != TKIND_ALIAS)
            return;
        std::deque<TYPEDESC> pool;
        TYPEDESC alias = Remapped(from, to, attr->tdescAlias, pool);
        Check(to->SetTypeDescAlias(&alias), L"set the aliased type");
    }

    // The platform computes an interface's vtable slots from its base's, so a base is laid out
    // before every interface derived from it.
    void LayOut(UINT s, std::vector<bool>& laidOut)
    {
        if (laidOut[s])
            return;
        laidOut[s] = true;
        CComPtr<ITypeInfo> info;
        Check(m_source->GetTypeInfo(s, &info), L"open a type description");
        CComPtr<ITypeInfo> from = Described(info);
        for (UINT base : BasesInThisLibrary(from))
            LayOut(base, laidOut);
        Check(CreatedFor(s)->LayOut(), L"lay out " + TypeName(m_source, s));
    }

    std::vector<UINT> BasesInThisLibrary(ITypeInfo* from)
    {
        CTypeAttr attr;
        Check(attr.Read(from), L"read type attributes");
        std::vector<UINT> bases;
        for (UINT i = 0; i < attr->cImplTypes; ++i) {
            HREFTYPE ref = 0;
            CComPtr<ITypeInfo> base;
            CComPtr<ITypeLib> lib;
            UINT index = 0;
            Check(from->GetRefTypeOfImplType(i, &ref), L"read an implemented interface");
            Check(from->GetRefTypeInfo(ref, &base), L"open an implemented interface");
            Check(base->GetContainingTypeLib(&lib, &index), L"find an implemented interface's library");
            if (SameObject(lib, m_source))
                bases.push_back(index);
        }
        return bases;
    }

    CComPtr<ITypeLib> m_source;
    std::vector<UINT> m_order;     // target index -> source index
    std::vector<UINT> m_targetOf;  // source index -> target index
    CComPtr<ICreateTypeLib2> m_target;
    std::vector<CComPtr<ICreateTypeInfo>> m_created;  // by target index
};

void Run(const wchar_t* sourcePath, const wchar_t* targetPath, const std::vector<std::wstring>& order)
{
    std::wstring source = FullPath(sourcePath);
    CComPtr<ITypeLib> lib;
    Check(LoadTypeLibEx(source.c_str(), REGKIND_NONE, &lib), L"load " + source);
    Reorder(lib, SourceIndices(lib, order)).Write(FullPath(targetPath));
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: TypeLibOrder SOURCE TARGET NAME...\n");
        return 2;
    }
    try {
        Run(argv[1], argv[2], std::vector<std::wstring>(argv + 3, argv + argc));
        return 0;
    } catch (const Failure& failure) {
        if (FAILED(failure.hr))
            std::fprintf(stderr, "TypeLibOrder: %ls (0x%08lX)\n", failure.what.c_str(), (unsigned long)failure.hr);
        else
            std::fprintf(stderr, "TypeLibOrder: %ls\n", failure.what.c_str());
    } catch (const CAtlException& e) {
        std::fprintf(stderr, "TypeLibOrder: 0x%08lX\n", (unsigned long)e.m_hr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TypeLibOrder: %s\n", e.what());
    }
    return 1;
}
