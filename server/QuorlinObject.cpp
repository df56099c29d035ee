/*
 * Answers the capability query with TRUE, and a null result pointer with E_POINTER.
 */
#include "server/QuorlinObject.h"

STDMETHODIMP CQuorlin::QueryCapability(BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = TRUE;
    return S_OK;
}
