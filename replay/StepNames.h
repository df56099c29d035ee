#pragma once
// The steps the host records and reports by name: one table for replay reports and recording.
#include <windows.h>

enum TavStepId {
    TAV_STEP_SELECT_CELL = 1,
    TAV_STEP_ACTIVATE_CELL = 2,
    TAV_STEP_SELECT_ROW = 3,
    TAV_STEP_ACTIVATE_ROW = 4,
    TAV_STEP_SELECT_COLUMN = 5,
    TAV_STEP_ACTIVATE_COLUMN = 6,
    TAV_STEP_SET_CELL_DATA = 7,
};

// The name of a step id; null for any other id.
LPCWSTR StepName(int stepId) noexcept;

// Reported without a step id.
extern const wchar_t kGetCellDataStep[];
// Recorded when a press switched the sheet shown.
extern const wchar_t kClickStep[];
