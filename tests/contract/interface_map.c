/* The interface map: every identifier a host may ask the server object for, and the pointer it
 * gets (the object's identity, the replay pointer or the record pointer) or the refusal. */
#include "tables.h"

const MapRow kInterfaceMap[] = {
    {"IUnknown", &kIID_IUnknown, FACE_IDENTITY},
    {"ITavCustomSupportServer", &kIID_ITavCustomSupportServer, FACE_IDENTITY},
    {"ITavCustomReplay", &kIID_ITavCustomReplay, FACE_REPLAY},
    {"ITavCustomRecord", &kIID_ITavCustomRecord, FACE_RECORD},
    {"IDispatch", &kIID_IDispatch, FACE_REPLAY},
    {"ITavCustTableReplay", &kIID_ITavCustTableReplay, FACE_NONE},
    {"ITavAcxDriverClient", &kIID_ITavAcxDriverClient, FACE_NONE},
    {"ITavServerHost", &kIID_ITavServerHost, FACE_NONE},
    {"IClassFactory", &kIID_IClassFactory, FACE_NONE},
    {"IProvideClassInfo", &kIID_IProvideClassInfo, FACE_NONE},
};

const int kInterfaceMapCount = sizeof(kInterfaceMap) / sizeof(kInterfaceMap[0]);
