#pragma once
// Marks a result dropped on purpose: the call is best effort and its outcome decides nothing. Each
// use says why beside it, so that a result dropped without the mark stands out as a slip. Clean-up
// that has no caller to tell (releasing, clearing, closing, unlocking or destroying what a holder
// owns) is not marked.

template <class Result>
constexpr void IgnoreResult(const Result&) noexcept
{
}
