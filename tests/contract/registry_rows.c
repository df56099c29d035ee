/* The registry under HKEY_CLASSES_ROOT: every key the registration writes or must leave alone,
 * whether it is there after DllRegisterServer and after DllUnregisterServer, and its values. */
#include "tables.h"

/* Holds the expected registry contents as data, which check_registry compares with the real keys
   in both states. The macros are wide string literals, so the compiler joins CLASS_KEY and the
   literal after it into one path. A key's counts have to agree with what is registered below it: a
   subkey added to the class key needs a row of its own and a higher count in the parent's row. */
#define CLASS_KEY L"CLSID\\{4A8D8E4D-F3FA-4993-8E7D-947940F57F85}"
#define LIBRARY_KEY L"TypeLib\\{4A8D8E4C-F3FA-4993-8E7D-947940F57F85}"
#define DESCRIPTION L"Vantrel support for Formula 1 grid"

/* The four numbers are: present when registered, present when unregistered, number of values,
   number of subkeys. The class key's 1, 0, 1, 4 thus means one value and the subkeys ProgID,
   VersionIndependentProgID, Programmable and InprocServer32. The CLSID key is there in both states
   because all classes share it. Rows with 0, 0 must stay absent even after registering. */
const RegRow kRegistry[] = {
    {L"Corvane.FormulaGridSupport.1", 1, 0, 1, 1, {{L"", REG_SZ, DESCRIPTION, 0}}},
    {L"Corvane.FormulaGridSupport.1\\CLSID", 1, 0, 1, 0, {{L"", REG_SZ, L"{4A8D8E4D-F3FA-4993-8E7D-947940F57F85}", 0}}},
    {L"Corvane.FormulaGridSupport", 1, 0, 1, 2, {{L"", REG_SZ, DESCRIPTION, 0}}},
    {L"Corvane.FormulaGridSupport\\CurVer", 1, 0, 1, 0, {{L"", REG_SZ, L"Corvane.FormulaGridSupport.1", 0}}},
    {L"Corvane.FormulaGridSupport\\CLSID", 1, 0, 1, 0, {{L"", REG_SZ, L"{4A8D8E4D-F3FA-4993-8E7D-947940F57F85}", 0}}},
    {L"CLSID", 1, 1, -1, -1, {{NULL, 0, NULL, 0}}},
    {CLASS_KEY, 1, 0, 1, 4, {{L"", REG_SZ, DESCRIPTION, 0}}},
    {CLASS_KEY L"\\ProgID", 1, 0, 1, 0, {{L"", REG_SZ, L"Corvane.FormulaGridSupport.1", 0}}},
    {CLASS_KEY L"\\VersionIndependentProgID", 1, 0, 1, 0, {{L"", REG_SZ, L"Corvane.FormulaGridSupport", 0}}},
    {CLASS_KEY L"\\Programmable", 1, 0, 0, 0, {{NULL, 0, NULL, 0}}},
    {CLASS_KEY L"\\InprocServer32", 1, 0, 3, 0,
     {{L"", REG_SZ, L"Quorlin.dll", 0}, {L"ThreadingModel", REG_SZ, L"Apartment", 0}, {L"RefCount", REG_DWORD, NULL, 1}}},
    {LIBRARY_KEY, 1, 0, -1, 1, {{NULL, 0, NULL, 0}}},
    {LIBRARY_KEY L"\\1.0\\0\\" LIBRARY_PLATFORM_KEY, 1, 0, 2, 0,
     {{L"", REG_SZ, L"Quorlin.dll", 0}, {L"RefCount", REG_DWORD, NULL, 1}}},
    {LIBRARY_KEY L"\\1.0\\HELPDIR", 1, 0, -1, 0, {{L"", REG_SZ, L"", 0}}},
    {L"Interface\\{589BF3D1-E966-4D81-95DA-64BE41ABCC7C}\\TypeLib", 1, 0, -1, 0,
     {{L"", REG_SZ, L"{4A8D8E4C-F3FA-4993-8E7D-947940F57F85}", 0}}},
    {L"Interface\\{3B75514F-12A8-4F24-A002-AFF18CEC19F7}\\TypeLib", 1, 0, -1, 0,
     {{L"", REG_SZ, L"{4A8D8E4C-F3FA-4993-8E7D-947940F57F85}", 0}}},
    /* Not OLE-automation compatible: registering the library sets up no marshalling for it. */
    {L"Interface\\{35B07D17-4953-4E6B-9FED-5AB1C9516C8C}", 0, 0, -1, -1, {{NULL, 0, NULL, 0}}},
    {CLASS_KEY L"\\TypeLib", 0, 0, -1, -1, {{NULL, 0, NULL, 0}}},
    {CLASS_KEY L"\\Version", 0, 0, -1, -1, {{NULL, 0, NULL, 0}}},
};
const int kRegistryCount = sizeof(kRegistry) / sizeof(kRegistry[0]);
