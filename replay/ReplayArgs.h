#pragma once
// Argument handling shared by every table server: the index normal form of rows and columns, and
// the argument arrays of step reports and recorded steps.
#include "automation/TavSafeArray.h"

// Brings a row or column into its normal form: VT_EMPTY (not given) or VT_I4.
HRESULT NormalizeIndexValue(VARIANT* index) noexcept;

// The arguments of a step that are present, in order (at most row, column and one more).
class StepArgs {
public:
    void Add(const VARIANT* value) noexcept { m_items[m_count++] = value; }
    void AddIfGiven(const VARIANT* value) noexcept
    {
        if (value && V_VT(value) != VT_EMPTY)
            Add(value);
    }
    long Count() const noexcept { return m_count; }
    // Copies the arguments into a new argument array held by array.
    HRESULT FillArray(CTavSafeArray& array) const noexcept;

private:
    const VARIANT* m_items[3] = {};
    long m_count = 0;
};

// A copy of a caller's VARIANT into a local one; the caller's is never changed.
HRESULT CopyArgument(VARIANT* local, const VARIANT* given) noexcept;
