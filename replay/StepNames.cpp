/*
 * Looks up step names by id and defines the shared name strings.
 */
#include "replay/StepNames.h"

namespace {

// Ordered as TavStepId, which starts at 1: id 7 reads entry 6, SetCellData.
const wchar_t* const kStepNames[] = {
    L"SelectCell", L"ActivateCell", L"SelectRow", L"ActivateRow",
    L"SelectColumn", L"ActivateColumn", L"SetCellData",
};

} // namespace

const wchar_t kGetCellDataStep[] = L"GetCellData";
const wchar_t kClickStep[] = L"Click";

LPCWSTR StepName(int stepId) noexcept
{
    const int count = static_cast<int>(sizeof(kStepNames) / sizeof(kStepNames[0]));
    return stepId >= 1 && stepId <= count ? kStepNames[stepId - 1] : nullptr;
}

// Without these declarations the const arrays would have internal linkage, and TableServerBase.h's
// references wouldn't link.
extern const wchar_t kReplaySettingSection[];
extern const wchar_t kReplaySettingName[];
const wchar_t kReplaySettingSection[] = L"Packages\\StdPackage\\Settings";
const wchar_t kReplaySettingName[] = L"ReplaySetCellDataWithType";
