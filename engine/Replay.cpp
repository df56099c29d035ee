#include "engine/Clock.h"
#include "engine/Replay.h"

#include "engine/Console.h"
#include "engine/Files.h"
#include "engine/Picture.h"
#include "platform/ComBSTR.h"

#include <algorithm>

namespace quorlin_host {
namespace {

// What a step came to: its HRESULT, what it read, and what the script expected it to read.
struct Outcome {
    HRESULT hr = S_OK;
    std::wstring answer;
    bool expected = true;  // false when the answer differs from the one the script gave
    std::wstring wanted;
};

typedef Outcome (*Runner)(Rig& rig, const Line& step);

CComVariant Number(const Line& step, size_t k)
{
    return CComVariant(step.values[k].number);
}

Outcome Done(HRESULT hr)
{
    Outcome outcome;
    outcome.hr = hr;
    return outcome;
}

Outcome Read(HRESULT hr, const std::wstring& answer, const Line& step, size_t expectedAt, bool quoted)
{
    Outcome outcome = Done(hr);
    if (FAILED(hr))
        return outcome;
    outcome.answer = quoted ? Quoted(answer) : answer;
    if (step.values.size() > expectedAt) {
        const Value& want = step.values[expectedAt];
        outcome.wanted = quoted ? Quoted(want.text) : std::to_wstring(want.number);
        outcome.expected = outcome.wanted == outcome.answer;
    }
    return outcome;
}

Outcome SelectCell(Rig& s, const Line& step)
{
    return Done(s.Replay()->SelectCell(Number(step, 0), Number(step, 1), 0));
}

Outcome ActivateCell(Rig& s, const Line& step)
{
    return Done(s.Replay()->ActivateCell(Number(step, 0), Number(step, 1), 0));
}

Outcome SelectRow(Rig& s, const Line& step)
{
    return Done(s.Replay()->SelectRow(Number(step, 0), 0));
}

Outcome ActivateRow(Rig& s, const Line& step)
{
    return Done(s.Replay()->ActivateRow(Number(step, 0), 0));
}

Outcome SelectColumn(Rig& s, const Line& step)
{
    return Done(s.Replay()->SelectColumn(Number(step, 0), 0));
}

Outcome ActivateColumn(Rig& s, const Line& step)
{
    return Done(s.Replay()->ActivateColumn(Number(step, 0), 0));
}

Outcome SetCellData(Rig& s, const Line& step)
{
    CComBSTR text(step.values[2].text.c_str());
    return Done(s.Replay()->SetCellData(Number(step, 0), Number(step, 1), text));
}

Outcome GetCellData(Rig& s, const Line& step)
{
    CComBSTR text;
    const HRESULT hr = s.Replay()->GetCellData(Number(step, 0), Number(step, 1), &text);
    return Read(hr, text ? std::wstring(text, text.Length()) : std::wstring(), step, 2, true);
}

Outcome RowCount(Rig& s, const Line& step)
{
    long rows = 0;
    const HRESULT hr = s.Replay()->get_RowCount(&rows);
    return Read(hr, std::to_wstring(rows), step, 0, false);
}

Outcome ColumnCount(Rig& s, const Line& step)
{
    short columns = 0;
    const HRESULT hr = s.Replay()->get_ColumnCount(&columns);
    return Read(hr, std::to_wstring(columns), step, 0, false);
}

Outcome MakeCellVisible(Rig& s, const Line& step)
{
    return Done(s.Replay()->MakeCellVisible(Number(step, 0), Number(step, 1)));
}

// The host's own step: the server records a click it can't name as this, and a click is what the
// host replays for it.
Outcome Click(Rig& s, const Line& step)
{
    POINT point = {step.values[0].number, step.values[1].number};
    if (!ClientToScreen(s.Grid().Window(), &point))
        return Done(HRESULT_FROM_WIN32(GetLastError()));
    return Done(s.TheHost().Input().Click(point, 0, false));
}

const Param kRow = {L"row", ParamKind::Number, {}};
const Param kCol = {L"col", ParamKind::Number, {}};

struct Step {
    Form form;
    Runner run;
};

const std::vector<Step>& Steps()
{
    static const std::vector<Step> steps = {
        {{L"SelectCell", {kRow, kCol}, 2}, SelectCell},
        {{L"ActivateCell", {kRow, kCol}, 2}, ActivateCell},
        {{L"SelectRow", {kRow}, 1}, SelectRow},
        {{L"ActivateRow", {kRow}, 1}, ActivateRow},
        {{L"SelectColumn", {kCol}, 1}, SelectColumn},
        {{L"ActivateColumn", {kCol}, 1}, ActivateColumn},
        {{L"SetCellData", {kRow, kCol, {L"text", ParamKind::Text, {}}}, 3}, SetCellData},
        {{L"GetCellData", {kRow, kCol, {L"expected", ParamKind::Text, {}}}, 2}, GetCellData},
        {{L"RowCount", {{L"expected", ParamKind::Number, {}}}, 0}, RowCount},
        {{L"ColumnCount", {{L"expected", ParamKind::Number, {}}}, 0}, ColumnCount},
        {{L"MakeCellVisible", {kRow, kCol}, 2}, MakeCellVisible},
        {{L"Click", {{L"x", ParamKind::Number, {}}, {L"y", ParamKind::Number, {}}}, 2}, Click},
    };
    return steps;
}

// The grid's refusals that a script's author meets, named.
struct KnownFailure {
    HRESULT hr;
    const wchar_t* words;
};
const KnownFailure kKnownFailures[] = {
    {static_cast<HRESULT>(0x80040205), L"the grid did not report the cell in view"},
    {E_INVALIDARG, L"the grid refused the step's arguments"},
};

// Why a call failed, in the script's terms first and the system's code after.
std::wstring FailureText(Rig& s, const Line& step, HRESULT hr)
{
    std::wstring why = OutsideTheGrid(s, Steps()[step.form].form, step);
    for (const KnownFailure& known : kKnownFailures)
        if (why.empty() && hr == known.hr)
            why = known.words;
    return why.empty() ? HrText(hr) : why + L" [" + HrText(hr) + L"]";
}

std::wstring OutcomeText(const Outcome& outcome, const std::wstring& failure)
{
    if (!failure.empty())
        return L"failed: " + failure;
    return outcome.answer.empty() ? L"ok" : L"ok: " + outcome.answer;
}

const std::vector<Form>& StepForms()
{
    static const std::vector<Form> forms = [] {
        std::vector<Form> list;
        for (const Step& step : Steps())
            list.push_back(step.form);
        return list;
    }();
    return forms;
}

std::wstring FailureOf(Rig& s, const Line& step, const Outcome& outcome)
{
    if (FAILED(outcome.hr))
        return FailureText(s, step, outcome.hr);
    if (!outcome.expected)
        return outcome.answer + L", expected " + outcome.wanted;
    return std::wstring();
}

void SayOutcome(const std::wstring& file, const Line& step, const std::wstring& outcome, bool failed)
{
    Say(L"line " + std::to_wstring(step.number) + L": " + step.source + L" -> " + outcome);
    if (failed)
        Complain(L"quorlin-host: " + file + L":" + std::to_wstring(step.number) + L": the step failed");
}

StepResult RunStep(Rig& rig, const std::wstring& file, const Line& step)
{
    OutputCapture capture;
    const double start = Now();
    const Outcome outcome = Steps()[step.form].run(rig, step);
    const double seconds = Now() - start;
    const std::wstring failure = FailureOf(rig, step, outcome);
    SayOutcome(file, step, OutcomeText(outcome, failure), !failure.empty());
    return StepResult{&step, failure.empty(), seconds, failure, capture.lines};
}

void Picture(Rig& rig, const std::wstring& path, StepResult& result)
{
    if (TakePicture([&] { WritePicture(rig.Grid().Window(), path); }))
        Say(L"picture of the grid after line " + std::to_wstring(result.step->number) + L": " + FullPath(path));
}

}  // namespace

std::vector<Line> ParseScript(const std::wstring& file, const std::wstring& content)
{
    return ParseLines(file, content, StepForms(), L"step");
}

std::wstring PictureName(const std::wstring& scriptName, int line)
{
    return scriptName + L"-line-" + std::to_wstring(line) + L".png";
}

std::wstring PicturePath(const ReplayChoices& choices, int line)
{
    return choices.pictures + L"\\" + PictureName(choices.scriptName, line);
}

std::vector<StepResult> RunSteps(Rig& rig, const std::wstring& file, const std::vector<Line>& steps,
                                 const ReplayChoices& choices)
{
    std::vector<StepResult> results;
    for (const Line& step : steps) {
        results.push_back(RunStep(rig, file, step));
        StepResult& result = results.back();
        if (!result.passed && !choices.pictures.empty())
            Picture(rig, PicturePath(choices, step.number), result);
        if (choices.done)
            choices.done(result);
        if (!result.passed && !choices.keepGoing)
            break;
    }
    return results;
}

StepResult FailedStep(const std::wstring& file, const Line& step, const std::wstring& why)
{
    OutputCapture capture;
    SayOutcome(file, step, L"failed: " + why, true);
    return StepResult{&step, false, 0.0, why, capture.lines};
}

bool AllPassed(const std::vector<StepResult>& results, size_t steps)
{
    return results.size() == steps &&
           std::all_of(results.begin(), results.end(), [](const StepResult& r) { return r.passed; });
}

std::wstring Tally(const std::vector<StepResult>& results, size_t steps)
{
    const size_t failed = std::count_if(results.begin(), results.end(), [](const StepResult& r) { return !r.passed; });
    const std::wstring tally = std::to_wstring(results.size() - failed) + L" passed, " + std::to_wstring(failed) +
                               L" failed";
    return results.size() == steps ? tally : tally + L", " + std::to_wstring(steps - results.size()) + L" not run";
}

}  // namespace quorlin_host
