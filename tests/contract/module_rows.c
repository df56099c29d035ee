/* The module's entry points as a host meets them: DllGetClassObject for each identifier a host may
 * ask (kClassObjectRows), and DllCanUnloadNow through a host's holds and releases, one step a row
 * (kUnloadRows). */
#include "tables.h"

/* Two tables of cases with their expected results, each followed by a count taken from the table's
   own size, so an added row is counted without further edits. A class object row gives the class
   and interface asked for, whether the result pointer is null, and the HRESULT due. The unload
   rows are one continuous scenario and not separate cases. */
const ClassObjectRow kClassObjectRows[] = {
    {"CLSID_Quorlin as IClassFactory", &kCLSID_Quorlin, &kIID_IClassFactory, 0, S_OK},
    {"CLSID_Quorlin as IUnknown", &kCLSID_Quorlin, &kIID_IUnknown, 0, S_OK},
    {"CLSID_Quorlin as IDispatch", &kCLSID_Quorlin, &kIID_IDispatch, 0, E_NOINTERFACE},
    {"another class identifier", &kLIBID_QUORLINLib, &kIID_IClassFactory, 0, CLASS_E_CLASSNOTAVAILABLE},
    {"the null class identifier", &kGUID_NULL, &kIID_IUnknown, 0, CLASS_E_CLASSNOTAVAILABLE},
    {"a null result pointer", &kCLSID_Quorlin, &kIID_IClassFactory, 1, E_POINTER},
};
const int kClassObjectRowCount = sizeof(kClassObjectRows) / sizeof(kClassObjectRows[0]);

/* Each step acts on what the earlier ones left held, so the order is part of the data.
   U_GET_FACTORY and U_CREATE, for instance, make two holds: U_RELEASE_FACTORY leaves the object,
   still S_FALSE, and U_RELEASE_OBJECT brings S_OK. A lock outlives the class object, which must be
   fetched again to unlock. */
const UnloadRow kUnloadRows[] = {
    {"right after load", U_NOTHING, S_OK},
    {"class object held", U_GET_FACTORY, S_FALSE},
    {"a second reference to the class object given back", U_SECOND_REFERENCE, S_FALSE},
    {"class object released", U_RELEASE_FACTORY, S_OK},
    {"class object held again", U_GET_FACTORY, S_FALSE},
    {"class object and server object held", U_CREATE, S_FALSE},
    {"server object held alone", U_RELEASE_FACTORY, S_FALSE},
    {"everything released", U_RELEASE_OBJECT, S_OK},
    {"class object held for an aggregate", U_GET_FACTORY, S_FALSE},
    {"class object and aggregated server object held", U_CREATE_AGGREGATED, S_FALSE},
    {"aggregated server object held alone", U_RELEASE_FACTORY, S_FALSE},
    {"aggregated server object released", U_RELEASE_OBJECT, S_OK},
    {"class object held for a refused creation", U_GET_FACTORY, S_FALSE},
    {"creation refused for an identifier outside the map", U_CREATE_REFUSED, S_FALSE},
    {"LockServer(TRUE)", U_LOCK, S_FALSE},
    {"locked, class object released", U_RELEASE_FACTORY, S_FALSE},
    {"class object held to unlock", U_GET_FACTORY, S_FALSE},
    {"LockServer(FALSE)", U_UNLOCK, S_FALSE},
    {"released after the unlock", U_RELEASE_FACTORY, S_OK},
};
const int kUnloadRowCount = sizeof(kUnloadRows) / sizeof(kUnloadRows[0]);
