#pragma once
// Keeps a SAFEARRAY locked for the length of a scope: while locked it can be neither resized nor
// destroyed, so pointers into its elements stay good. No array, or one the platform refuses to
// lock (its count is at the limit), is held unlocked.
#include <oleauto.h>

class CSafeArrayLock {
public:
    explicit CSafeArrayLock(SAFEARRAY* array) noexcept
        : m_array(array && SUCCEEDED(SafeArrayLock(array)) ? array : nullptr)
    {
    }
    ~CSafeArrayLock()
    {
        if (m_array)
            SafeArrayUnlock(m_array);
    }
    CSafeArrayLock(const CSafeArrayLock&) = delete;
    CSafeArrayLock& operator=(const CSafeArrayLock&) = delete;

private:
    SAFEARRAY* m_array;
};
