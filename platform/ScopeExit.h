#pragma once
// Runs an action on every way out of a scope: the end, an early return, an exception.
#include <type_traits>
#include <utility>

template <class Action>
class CScopeExit {
public:
    explicit CScopeExit(Action action) noexcept(std::is_nothrow_move_constructible<Action>::value)
        : m_action(std::move(action))
    {
    }
    ~CScopeExit() { m_action(); }
    CScopeExit(const CScopeExit&) = delete;
    CScopeExit& operator=(const CScopeExit&) = delete;

private:
    Action m_action;
};
