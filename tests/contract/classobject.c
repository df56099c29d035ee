/* The class object: DllGetClassObject for each identifier a host may ask (kClassObjectRows), and
 * one class object for every request. */
#include "harness.h"

/* Each row is asked for in turn, and the IUnknown pointers are compared, since COM identifies an
   object by that pointer. */
void check_class_object(void)
{
    begin_group("class object");
    IUnknown* identity = NULL;
    for (int i = 0; i < kClassObjectRowCount; ++i) {
        const ClassObjectRow* row = &kClassObjectRows[i];
        /* Starts non-null so that a refusal which leaves it untouched fails the check below. */
        void* out = (void*)1;
        HRESULT hr = g_getClassObject(row->clsid, row->iid, row->nullResult ? NULL : &out);
        check_hr(row->label, "DllGetClassObject", hr, row->hr);
        if (row->nullResult)
            continue;
        if (FAILED(hr)) {
            check_true(row->label, "*ppv not null after the refusal", out == NULL);
            continue;
        }
        IUnknown* unknown = NULL;
        HRESULT asked = IUnknown_QueryInterface((IUnknown*)out, &kIID_IUnknown, (void**)&unknown);
        check_hr(row->label, "QueryInterface for IUnknown", asked, S_OK);
        if (FAILED(asked) || !unknown) {
            check_true(row->label, "*ppv not null after the refusal", unknown == NULL);
            IUnknown_Release((IUnknown*)out);
            continue;
        }
        if (!identity)
            identity = unknown;
        else {
            check_true(row->label, "another class object than the first request's", unknown == identity);
            IUnknown_Release(unknown);
        }
        IUnknown_Release((IUnknown*)out);
    }
    if (identity)
        IUnknown_Release(identity);
}
