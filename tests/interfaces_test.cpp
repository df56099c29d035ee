// The built DLL's contract as Windows sees it: its type library and its PE export and import tables.
// TypeLibFixture loads the library from the DLL. Its descriptions, their constants and members are
// the contract test's rows (ContractRows.h): kTypes in index order, kStatusValues, kImplemented,
// and the member rows, which ExpectMember checks one by one.
#include "Quorlin.h"
#include "support/Bitness.h"
#include "support/ContractRows.h"
#include "platform/ComBSTR.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"
#include "platform/TypeDesc.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <cwctype>
#include <string>
#include <vector>

namespace {

using quorlin_test::Widened;

// The index of the contract's type of that name.
UINT TypeIndex(const char* name)
{
    for (int i = 0; i < kTypeCount; ++i)
        if (std::string(kTypes[i].name) == name)
            return UINT(i);
    ADD_FAILURE() << name << " is no type of the contract's";
    return UINT(kTypeCount);
}

// Every description, string and interface the tests obtain is held, so that a failed assertion,
// which leaves the test at once, leaks nothing.
struct TypeLibFixture : ::testing::Test {
    CComPtr<ITypeLib> lib;

    void SetUp() override
    {
        ASSERT_EQ(S_OK, LoadTypeLibEx(BesideTestProgram(L"Quorlin.dll").c_str(), REGKIND_NONE, &lib));
    }

    // The description of the contract's type of that name, found where the contract puts it.
    CComPtr<ITypeInfo> TypeNamed(const char* name) { return TypeAt(TypeIndex(name)); }

    CComPtr<ITypeInfo> TypeAt(UINT index)
    {
        CComPtr<ITypeInfo> info;
        EXPECT_EQ(S_OK, lib->GetTypeInfo(index, &info));
        return info;
    }

    CComPtr<ITypeInfo> InterfaceHalfAt(int index);
};

std::wstring TextOf(const CComBSTR& text)
{
    return text ? std::wstring(text) : std::wstring();
}

std::wstring NameOf(ITypeLib* lib, INT index)
{
    CComBSTR name;
    lib->GetDocumentation(index, &name, nullptr, nullptr, nullptr);
    return TextOf(name);
}

std::wstring NameOf(ITypeInfo* info)
{
    CComBSTR name;
    info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    return TextOf(name);
}

std::wstring HelpOf(ITypeInfo* info, MEMBERID id)
{
    CComBSTR help;
    info->GetDocumentation(id, nullptr, &help, nullptr, nullptr);
    return TextOf(help);
}

// The vtable half of a dual interface: the one that carries vtable slots.
CComPtr<ITypeInfo> VtableHalf(ITypeInfo* dual)
{
    HREFTYPE ref = 0;
    CComPtr<ITypeInfo> half;
    if (SUCCEEDED(dual->GetRefTypeOfImplType(-1, &ref)))
        dual->GetRefTypeInfo(ref, &half);
    return half;
}

TEST_F(TypeLibFixture, LibraryAttributes)
{
    CLibAttr attr;
    ASSERT_EQ(S_OK, attr.Read(lib));
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_QUORLINLib));
    EXPECT_EQ(1, attr->wMajorVerNum);
    EXPECT_EQ(0, attr->wMinorVerNum);
    EXPECT_EQ(0u, attr->lcid);
    EXPECT_EQ(quorlin_test::kSysKind, attr->syskind);

    CComBSTR name, help;
    ASSERT_EQ(S_OK, lib->GetDocumentation(-1, &name, &help, nullptr, nullptr));
    EXPECT_STREQ(L"QUORLINLib", name);
    EXPECT_STREQ(L"Vantrel support for Formula 1 grid 1.0 Type Library", help);
}

// The interface half of the description at index: a dual interface's vtable half, an interface
// without dispatch itself.
CComPtr<ITypeInfo> TypeLibFixture::InterfaceHalfAt(int index)
{
    CComPtr<ITypeInfo> info = TypeAt(UINT(index));
    return info && kTypes[index].kind == TKIND_DISPATCH ? VtableHalf(info) : info;
}

// Each interface derives from the base the contract names, described by the library it names:
// IDispatch and IUnknown come from stdole2 (version 2).
TEST_F(TypeLibFixture, InterfacesDeriveFromTheirBases)
{
    for (int i = 0; i < kTypeCount; ++i) {
        const TypeRow& want = kTypes[i];
        if (!want.base)
            continue;
        SCOPED_TRACE(want.name);
        CComPtr<ITypeInfo> half = InterfaceHalfAt(i);
        ASSERT_NE(nullptr, half);
        HREFTYPE ref = 0;
        CComPtr<ITypeInfo> base;
        ASSERT_EQ(S_OK, half->GetRefTypeOfImplType(0, &ref));
        ASSERT_EQ(S_OK, half->GetRefTypeInfo(ref, &base));
        CComPtr<ITypeLib> baseLib;
        UINT index = 0;
        ASSERT_EQ(S_OK, base->GetContainingTypeLib(&baseLib, &index));
        CLibAttr attr;
        ASSERT_EQ(S_OK, attr.Read(baseLib));
        EXPECT_TRUE(IsEqualGUID(*want.baseLibrary, attr->guid));
        if (want.baseLibrary == &kLIBID_stdole2) {
            EXPECT_EQ(2, attr->wMajorVerNum);
        }
        EXPECT_EQ(Widened(want.base), NameOf(baseLib, index));
    }
}

// Row i is the description a host finds at index i: the derived ITavCustTableReplay comes before
// its base ITavCustomReplay.
TEST_F(TypeLibFixture, TypeDescriptionsInOrder)
{
    ASSERT_EQ(UINT(kTypeCount), lib->GetTypeInfoCount());
    for (int i = 0; i < kTypeCount; ++i) {
        const TypeRow& want = kTypes[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(Widened(want.name), NameOf(lib, i));
        CComPtr<ITypeInfo> info = TypeAt(UINT(i));
        ASSERT_NE(nullptr, info);
        CTypeAttr attr;
        ASSERT_EQ(S_OK, attr.Read(info));
        EXPECT_EQ(want.kind, attr->typekind);
        EXPECT_TRUE(IsEqualGUID(want.guid ? *want.guid : GUID_NULL, attr->guid));
        EXPECT_EQ(want.flagsSet, attr->wTypeFlags & want.flagsSet);
        EXPECT_EQ(0, attr->wTypeFlags & want.flagsClear);
        EXPECT_EQ(Widened(want.help), HelpOf(info, MEMBERID_NIL));
    }
}

TEST_F(TypeLibFixture, InterfaceHalvesCarryTheirFlags)
{
    for (int i = 0; i < kTypeCount; ++i) {
        const TypeRow& want = kTypes[i];
        if (want.kind != TKIND_DISPATCH && want.kind != TKIND_INTERFACE)
            continue;
        SCOPED_TRACE(want.name);
        CComPtr<ITypeInfo> half = InterfaceHalfAt(i);
        ASSERT_NE(nullptr, half);
        CTypeAttr attr;
        ASSERT_EQ(S_OK, attr.Read(half));
        EXPECT_EQ(TKIND_INTERFACE, attr->typekind);
        EXPECT_EQ(want.interfaceFlags, attr->wTypeFlags & want.interfaceFlags);
    }
}

TEST_F(TypeLibFixture, ClassImplementsTableReplayByDefaultAndRecord)
{
    CComPtr<ITypeInfo> cls = TypeNamed("Quorlin");
    ASSERT_NE(nullptr, cls);
    CTypeAttr attr;
    ASSERT_EQ(S_OK, attr.Read(cls));
    ASSERT_EQ(kImplementedCount, attr->cImplTypes);
    for (int i = 0; i < kImplementedCount; ++i) {
        SCOPED_TRACE(kImplemented[i].name);
        INT flags = -1;
        HREFTYPE ref = 0;
        CComPtr<ITypeInfo> itf;
        ASSERT_EQ(S_OK, cls->GetImplTypeFlags(UINT(i), &flags));
        EXPECT_EQ(kImplemented[i].flags, flags);
        ASSERT_EQ(S_OK, cls->GetRefTypeOfImplType(UINT(i), &ref));
        ASSERT_EQ(S_OK, cls->GetRefTypeInfo(ref, &itf));
        EXPECT_EQ(Widened(kImplemented[i].name), NameOf(itf));
    }
}

// The members the type library describes on one interface, in the contract's order.
std::vector<MemberRow> DescribedMembers(const char* iface)
{
    std::vector<MemberRow> members;
    for (const MemberRow& row : quorlin_test::ContractRows(kMembers, kMemberCount))
        if (row.described && std::string(row.iface) == iface)
            members.push_back(row);
    return members;
}

void ExpectMember(ITypeInfo* info, const FUNCDESC* func, const MemberRow& want)
{
    SCOPED_TRACE(want.name);
    EXPECT_EQ(want.dispid, func->memid);
    EXPECT_EQ(want.slot, func->oVft / quorlin_test::kSlotBytes);
    EXPECT_EQ(want.invkind, func->invkind);
    EXPECT_EQ(VT_HRESULT, func->elemdescFunc.tdesc.vt);
    ASSERT_EQ(want.paramCount, func->cParams);
    BSTR given[8] = {};
    UINT count = 0;
    ASSERT_EQ(S_OK, info->GetNames(func->memid, given, 8, &count));
    CComBSTR names[8];
    for (UINT n = 0; n < count; ++n)
        names[n].Attach(given[n]);
    EXPECT_EQ(Widened(want.name), TextOf(names[0]));
    // A host that calls by named arguments finds every parameter by its name, the retval too.
    ASSERT_EQ(UINT(want.paramCount + 1), count) << "names of the member and its parameters";
    for (int p = 0; p < want.paramCount; ++p) {
        const ParamRow& param = want.params[p];
        const ELEMDESC& elem = func->lprgelemdescParam[p];
        SCOPED_TRACE(param.name);
        EXPECT_EQ(Widened(param.name), TextOf(names[p + 1]));
        EXPECT_EQ(param.vt, elem.tdesc.vt);
        if (param.vt == VT_PTR) {
            EXPECT_EQ(param.pointee, elem.tdesc.lptdesc->vt);
        }
        EXPECT_EQ(param.flags, elem.paramdesc.wParamFlags);
        if (param.flags & PARAMFLAG_FHASDEFAULT) {
            const VARIANT& value = elem.paramdesc.pparamdescex->varDefaultValue;
            // A 32-bit integer 0, stored in the parameter's own type.
            EXPECT_TRUE(V_VT(&value) == VT_INT || V_VT(&value) == VT_I4) << V_VT(&value);
            EXPECT_EQ(0, V_I4(&value));
        }
    }
    EXPECT_EQ(Widened(want.help), HelpOf(info, func->memid));
}

TEST_F(TypeLibFixture, TableReplayMembers)
{
    CComPtr<ITypeInfo> dual = TypeNamed("ITavCustTableReplay");
    CComPtr<ITypeInfo> info = VtableHalf(dual);
    ASSERT_NE(nullptr, info);
    CTypeAttr attr;
    ASSERT_EQ(S_OK, attr.Read(info));
    const std::vector<MemberRow> members = DescribedMembers("ITavCustTableReplay");
    ASSERT_EQ(members.size(), (size_t)attr->cFuncs);
    for (size_t i = 0; i < members.size(); ++i) {
        CFuncDesc func;
        ASSERT_EQ(S_OK, func.Read(info, (UINT)i));
        ExpectMember(info, func, members[i]);
    }
    // Neither count has a put form.
    MEMBERID ids[2] = {0x1C, 0x1D};
    for (MEMBERID id : ids) {
        UINT index = 0;
        CComPtr<ITypeInfo2> info2;
        ASSERT_EQ(S_OK, info->QueryInterface(IID_ITypeInfo2, (void**)&info2));
        EXPECT_EQ(S_OK, info2->GetFuncIndexOfMemId(id, INVOKE_PROPERTYGET, &index));
        EXPECT_NE(S_OK, info2->GetFuncIndexOfMemId(id, INVOKE_PROPERTYPUT, &index));
    }
}

VARTYPE AliasTarget(ITypeInfo* owner, const TYPEDESC& desc)
{
    CComPtr<ITypeInfo> alias;
    if (desc.vt != VT_USERDEFINED || FAILED(owner->GetRefTypeInfo(desc.hreftype, &alias)))
        return VT_EMPTY;
    CTypeAttr attr;
    if (FAILED(attr.Read(alias)))
        return VT_EMPTY;
    return attr->typekind == TKIND_ALIAS ? attr->tdescAlias.vt : static_cast<VARTYPE>(VT_USERDEFINED);
}

TEST_F(TypeLibFixture, RecordInterfaceHasProcessMessageOnly)
{
    CComPtr<ITypeInfo> info = TypeNamed("ITavCustomRecord");
    ASSERT_NE(nullptr, info);
    CTypeAttr attr;
    ASSERT_EQ(S_OK, attr.Read(info));
    const std::vector<MemberRow> members = DescribedMembers("ITavCustomRecord");
    ASSERT_EQ(1u, members.size());
    EXPECT_EQ(1, attr->cFuncs);
    CFuncDesc func;
    ASSERT_EQ(S_OK, func.Read(info, 0u));
    ExpectMember(info, func, members[0]);
    ASSERT_EQ(5, func->cParams);
    // UINT_PTR and LONG_PTR stand for the unsigned and signed integer of the pointer's size.
    EXPECT_EQ(quorlin_test::kUintPtrType, AliasTarget(info, func->lprgelemdescParam[2].tdesc));
    EXPECT_EQ(quorlin_test::kLongPtrType, AliasTarget(info, func->lprgelemdescParam[3].tdesc));
    EXPECT_EQ(VT_USERDEFINED, AliasTarget(info, *func->lprgelemdescParam[4].tdesc.lptdesc));
}

TEST_F(TypeLibFixture, StatusEnumerationValues)
{
    CComPtr<ITypeInfo> info = TypeNamed("tagTavRecordMsgStatus");
    ASSERT_NE(nullptr, info);
    for (int i = 0; i < kStatusValueCount; ++i) {
        SCOPED_TRACE(kStatusValues[i].name);
        CVarDesc var;
        ASSERT_EQ(S_OK, var.Read(info, UINT(i)));
        EXPECT_EQ(VAR_CONST, var->varkind);
        EXPECT_EQ(VT_INT, var->elemdescVar.tdesc.vt);
        CComVariant value;
        ASSERT_EQ(S_OK, VariantChangeType(&value, var->lpvarValue, 0, VT_I4));
        EXPECT_EQ(kStatusValues[i].value, V_I4(&value));
        CComBSTR name;
        UINT count = 0;
        info->GetNames(var->memid, &name, 1, &count);
        EXPECT_EQ(Widened(kStatusValues[i].name), TextOf(name));
    }
}

} // namespace
