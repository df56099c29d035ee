/* The type library's descriptions in index order (kTypes), the record status enumeration's
 * constants (kStatusValues) and the interfaces the coclass implements (kImplemented). */
#include "tables.h"

#define DUAL_FLAGS (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE)
/* A dual interface's dispatch half is dual and dispatchable; OLE automation is its interface half's. */
#define DISPATCH_HALF_FLAGS (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE)

/* The message parameters' aliases are the integers of a pointer's size: 32 bits in a 32-bit
   library, 64 bits in a 64-bit one, as the Windows SDK declares them. */
#if defined(_WIN64)
#define POINTER_SIZED_UNSIGNED VT_UI8
#define POINTER_SIZED_SIGNED VT_I8
#else
#define POINTER_SIZED_UNSIGNED VT_UI4
#define POINTER_SIZED_SIGNED VT_I4
#endif

const TypeRow kTypes[] = {
    {"Quorlin", TKIND_COCLASS, &kCLSID_Quorlin, TYPEFLAG_FCANCREATE, 0, 0, "Vantrel support for Formula 1 grid", NULL, NULL,
     0, 0},
    {"ITavCustTableReplay", TKIND_DISPATCH, &kIID_ITavCustTableReplay, DISPATCH_HALF_FLAGS, 0, DUAL_FLAGS,
     "Custom replay support for table objects", "ITavCustomReplay", &kLIBID_QUORLINLib, 19, 0},
    {"ITavCustomReplay", TKIND_DISPATCH, &kIID_ITavCustomReplay, DISPATCH_HALF_FLAGS, 0, DUAL_FLAGS,
     "Custom replay support", "IDispatch",
     &kLIBID_stdole2, 7, 0},
    {"ITavCustomRecord", TKIND_INTERFACE, &kIID_ITavCustomRecord, 0, DUAL_FLAGS, 0, "Custom record support", "IUnknown",
     &kLIBID_stdole2, 4, 0},
    {"UINT_PTR", TKIND_ALIAS, NULL, 0, 0, 0, "", NULL, NULL, 0, POINTER_SIZED_UNSIGNED},
    {"LONG_PTR", TKIND_ALIAS, NULL, 0, 0, 0, "", NULL, NULL, 0, POINTER_SIZED_SIGNED},
    {"tagTavRecordMsgStatus", TKIND_ENUM, NULL, 0, 0, 0, "", NULL, NULL, 0, 0},
};
const int kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

const EnumRow kStatusValues[] = {
    {"TAV_REC_MSG_HANDLED", 0},
    {"TAV_REC_MSG_DEFAULT", 1},
    {"TAV_REC_MSG_AS_OBJECT", 2},
    {"TAV_REC_MSG_CONTINUE", 3},
};
const int kStatusValueCount = sizeof(kStatusValues) / sizeof(kStatusValues[0]);

const ImplementedRow kImplemented[] = {
    {"ITavCustTableReplay", IMPLTYPEFLAG_FDEFAULT},
    {"ITavCustomRecord", 0},
};
const int kImplementedCount = sizeof(kImplemented) / sizeof(kImplemented[0]);
