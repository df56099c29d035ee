#pragma once
// A kernel object's handle, closed on every way out. The system has two ways of saying "no handle"
// (CreateFile answers INVALID_HANDLE_VALUE, most other calls NULL): the holder closes neither.
#include <windows.h>

class CHandle {
public:
    CHandle() noexcept = default;
    explicit CHandle(HANDLE h) noexcept : m_h(h) {}
    ~CHandle() { Close(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    // Whatever was held is closed first.
    void Attach(HANDLE h) noexcept
    {
        Close();
        m_h = h;
    }
    HANDLE Detach() noexcept
    {
        HANDLE h = m_h;
        m_h = nullptr;
        return h;
    }
    void Close() noexcept
    {
        if (IsValid())
            CloseHandle(m_h);
        m_h = nullptr;
    }
    bool IsValid() const noexcept { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    operator HANDLE() const noexcept { return m_h; }

    HANDLE m_h = nullptr;
};
