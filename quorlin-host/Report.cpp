#include "quorlin-host/Report.h"

#include "engine/Console.h"
#include "engine/Fields.h"
#include "engine/Files.h"
#include "quorlin-host/Markup.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

namespace quorlin_host {
namespace {

std::wstring Seconds(double seconds)
{
    wchar_t text[32];
    if (seconds < 1)
        std::swprintf(text, 32, seconds < 0.01 ? L"%.1f ms" : L"%.0f ms", seconds * 1000);
    else
        std::swprintf(text, 32, seconds < 10 ? L"%.2f s" : L"%.1f s", seconds);
    return text;
}

std::wstring ScriptId(size_t place)
{
    return L"s" + std::to_wstring(place);
}

std::wstring StepId(size_t place, int line)
{
    return ScriptId(place) + L"-line-" + std::to_wstring(line);
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The picture's name when its file is in the folder; empty when it is not.
std::wstring Present(const std::wstring& folder, const std::wstring& name)
{
    return Exists(folder + L"\\" + name) ? name : std::wstring();
}

const wchar_t kStyle[] =
    L"body{font:15px/1.45 system-ui,sans-serif;color:#1d232b;margin:0 auto;max-width:72em;padding:1em 1.5em}"
    L"h1{font-size:1.5em;margin:.3em 0}h2{font-size:1.15em;margin:0 0 .2em}"
    L"code,pre{font:13px/1.4 ui-monospace,monospace}pre{white-space:pre-wrap;margin:.3em 0 0}"
    L"#summary{border-bottom:2px solid #ccd3db;padding-bottom:.6em;margin-bottom:1em}"
    L".counts{font-size:1.1em;margin:.2em 0}.passed .mark{color:#176b2c}.failed .mark{color:#b3261e}"
    L"#failures li{margin:.2em 0}.script{border:1px solid #ccd3db;border-radius:6px;padding:.7em 1em;margin:1em 0}"
    L".script.failed{border-left:6px solid #b3261e}.script.passed{border-left:6px solid #2e8b46}"
    L".meta{color:#56606b;margin:0 0 .5em}.step{border-top:1px solid #e3e7eb;padding:.3em 0}"
    L".step .head{display:flex;gap:.8em;align-items:baseline;flex-wrap:wrap}.step .line{color:#56606b;min-width:4.5em}"
    L".step .outcome{font-weight:600}.step.failed .outcome{color:#b3261e}.step.passed .outcome{color:#176b2c}"
    L".step.not-run{color:#7a838c}.step .time{color:#56606b;margin-left:auto}.failure{color:#b3261e;margin:.2em 0}"
    L"details summary{cursor:pointer;color:#56606b;font-size:.9em}details.steps>summary{font-size:1em;margin:.2em 0}"
    L"figure{margin:.5em 0}figure.final-picture{border-top:1px solid #e3e7eb;padding-top:.6em}"
    L"figcaption{color:#56606b;font-size:.9em}img{max-width:100%;border:1px solid #ccd3db}"
    // On paper nothing unfolds: a step's folded lines are left out, and a picture or a step is never
    // cut by a page's end.
    L"@media print{body{max-width:none;padding:0;font-size:10pt}.step details{display:none}"
    L"figure,.step{break-inside:avoid}h2{break-after:avoid}a{color:inherit;text-decoration:none}}";

// The page permits its own inline style and pictures from its own folder; nothing else loads.
const wchar_t kPolicy[] =
    L"default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";

size_t FailedSteps(const ScriptReport& script)
{
    return std::count_if(script.steps.begin(), script.steps.end(),
                         [](const ReportStep& step) { return step.outcome == L"failed"; });
}

std::wstring Counts(const std::vector<ScriptReport>& scripts, double seconds)
{
    size_t passed = 0, steps = 0, failed = 0, ran = 0;
    for (const ScriptReport& script : scripts) {
        passed += script.passed ? 1 : 0;
        steps += script.steps.size();
        failed += FailedSteps(script);
        ran += std::count_if(script.steps.begin(), script.steps.end(),
                             [](const ReportStep& step) { return step.outcome != L"not run"; });
    }
    return Counted(scripts.size(), L"script") + L": " + std::to_wstring(passed) + L" passed, " +
           std::to_wstring(scripts.size() - passed) + L" failed · " + Counted(steps, L"step") + L": " +
           std::to_wstring(ran - failed) + L" passed, " + std::to_wstring(failed) + L" failed, " +
           std::to_wstring(steps - ran) + L" not run · " + Seconds(seconds);
}

std::wstring WrittenAt()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t text[64];
    std::swprintf(text, 64, L"%04u-%02u-%02u %02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
    return text;
}

// The failed steps, and the scripts that left none, each a link to its place.
std::wstring FailureList(const std::vector<ScriptReport>& scripts)
{
    std::wstring items;
    for (size_t k = 0; k < scripts.size(); ++k) {
        const ScriptReport& script = scripts[k];
        const std::wstring name = MarkupText(FileName(script.script));
        if (script.steps.empty() && !script.passed)
            items += L"<li><a href=\"#" + ScriptId(k + 1) + L"\">" + name + L"</a>: " + MarkupText(script.outcome) +
                     L"</li>\n";
        for (const ReportStep& step : script.steps)
            if (step.outcome == L"failed")
                items += L"<li><a href=\"#" + StepId(k + 1, step.line) + L"\">" + name + L", line " +
                         std::to_wstring(step.line) + L"</a>: <code>" + MarkupText(step.text) + L"</code> — " +
                         MarkupText(step.failure) + L"</li>\n";
    }
    if (items.empty())
        return L"<p>No step failed.</p>\n";
    return L"<h2>Failed steps</h2>\n<ol id=\"failures\">\n" + items + L"</ol>\n";
}

std::wstring Figure(const wchar_t* kind, const std::wstring& picture, const std::wstring& caption)
{
    return L"<figure class=\"" + std::wstring(kind) + L"\"><img class=\"" + kind + L"\" src=\"" + MarkupText(picture) +
           L"\" alt=\"" + MarkupText(caption) + L"\"><figcaption>" + MarkupText(caption) + L"</figcaption></figure>\n";
}

std::wstring Folded(const std::wstring& summary, const std::wstring& text)
{
    return L"<details><summary>" + summary + L"</summary><pre>" + MarkupText(text) + L"</pre></details>\n";
}

std::wstring StepPart(size_t place, const ReportStep& step)
{
    const std::wstring kind = step.outcome == L"not run" ? L"not-run" : step.outcome;
    std::wstring html = L"<div class=\"step " + MarkupText(kind) + L"\" id=\"" + StepId(place, step.line) +
                        L"\">\n<div class=\"head\"><span class=\"line\">line " + std::to_wstring(step.line) +
                        L"</span><code>" + MarkupText(step.text) + L"</code><span class=\"outcome\">" +
                        MarkupText(step.outcome) + L"</span>";
    if (step.outcome != L"not run")
        html += L"<span class=\"time\">" + Seconds(step.seconds) + L"</span>";
    html += L"</div>\n";
    if (!step.failure.empty())
        html += L"<p class=\"failure\">" + MarkupText(step.failure) + L"</p>\n";
    if (!step.output.empty())
        html += Folded(L"the host's report and trace", step.output);
    if (!step.picture.empty())
        html += Figure(L"failure-picture", step.picture, L"the grid after line " + std::to_wstring(step.line));
    return html + L"</div>\n";
}

std::wstring ScriptPart(size_t place, const ScriptReport& script)
{
    const std::wstring outcome = script.passed ? L"passed" : L"failed";
    std::wstring html = L"<section class=\"script " + outcome + L"\" id=\"" + ScriptId(place) + L"\">\n<h2>" +
                        MarkupText(FileName(script.script)) + L" <span class=\"mark\">" + outcome +
                        L"</span></h2>\n<p class=\"meta\">" + MarkupText(script.script) + L" · " + MarkupText(script.outcome) +
                        L" · " + Seconds(script.seconds) + L"</p>\n";
    // A script that passed keeps its steps folded: the reader comes for the failures.
    if (!script.steps.empty()) {
        html += std::wstring(L"<details class=\"steps\"") + (script.passed ? L"" : L" open") + L"><summary>" +
                Counted(script.steps.size(), L"step") + L"</summary>\n";
        for (const ReportStep& step : script.steps)
            html += StepPart(place, step);
        html += L"</details>\n";
    }
    // A script that left no steps has only what its run said to show for itself.
    if (script.steps.empty() && !script.said.empty())
        html += L"<pre class=\"said\">" + MarkupText(script.said) + L"</pre>\n";
    if (!script.picture.empty())
        html += Figure(L"final-picture", script.picture, L"the grid at the end of " + FileName(script.script));
    return html + L"</section>\n";
}

// Fields of a step in an encoded report, after the script's own.
const size_t kStepFields = 7;
const size_t kScriptFields = 7;

double Number(const std::wstring& text)
{
    return std::wcstod(text.c_str(), nullptr);
}

std::wstring NumberText(double value)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%.6f", value);
    return text;
}

}  // namespace

std::wstring ReportStem(size_t place)
{
    return ScriptId(place);
}

std::wstring StepPictureName(size_t place, int line)
{
    return PictureName(ReportStem(place), line);
}

std::wstring FinalPictureName(size_t place)
{
    return ReportStem(place) + L"-final.png";
}

std::wstring ReportPartName(size_t place)
{
    return ReportStem(place) + L".part";
}

ScriptReport ReportOf(const std::wstring& script, const std::vector<Line>& steps,
                      const std::vector<StepResult>& results, const std::wstring& folder, size_t place)
{
    ScriptReport report;
    report.script = script;
    report.passed = AllPassed(results, steps.size());
    report.outcome = Tally(results, steps.size());
    for (size_t k = 0; k < steps.size(); ++k) {
        ReportStep step;
        step.line = steps[k].number;
        step.text = steps[k].source;
        step.outcome = L"not run";
        if (k < results.size()) {
            const StepResult& result = results[k];
            step.outcome = result.passed ? L"passed" : L"failed";
            step.seconds = result.seconds;
            step.failure = result.failure;
            step.output = result.output;
            if (!result.passed)
                step.picture = Present(folder, StepPictureName(place, step.line));
        }
        report.steps.push_back(step);
    }
    report.picture = Present(folder, FinalPictureName(place));
    return report;
}

std::wstring ReportPage(const std::vector<ScriptReport>& scripts, double seconds)
{
    const size_t failed = std::count_if(scripts.begin(), scripts.end(), [](const ScriptReport& s) { return !s.passed; });
    std::wstring page = L"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                        L"<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                        std::wstring(kPolicy) +
                        L"\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                        L"<title>Replay: " +
                        MarkupText(Counted(scripts.size(), L"script")) + L", " + std::to_wstring(failed) +
                        L" failed</title>\n<style>" + kStyle + L"</style>\n</head>\n<body>\n";
    page += L"<section id=\"summary\" class=\"" + std::wstring(failed ? L"failed" : L"passed") +
            L"\">\n<h1>Replay report</h1>\n<p class=\"counts\"><span class=\"mark\">" + Counts(scripts, seconds) +
            L"</span></p>\n<p class=\"meta\">written " + WrittenAt() + L" by quorlin-host</p>\n" +
            FailureList(scripts) + L"</section>\n<main>\n";
    for (size_t k = 0; k < scripts.size(); ++k)
        page += ScriptPart(k + 1, scripts[k]);
    return page + L"</main>\n</body>\n</html>\n";
}

std::wstring EncodeReport(const ScriptReport& report)
{
    std::vector<std::wstring> fields = {L"script-report", report.script, report.passed ? L"1" : L"0",
                                        report.outcome, NumberText(report.seconds), report.picture, report.said};
    for (const ReportStep& step : report.steps)
        fields.insert(fields.end(), {std::to_wstring(step.line), step.text, step.outcome, NumberText(step.seconds),
                                     step.failure, step.output, step.picture});
    return JoinFields(fields);
}

bool DecodeReport(const std::wstring& text, ScriptReport* report)
{
    std::vector<std::wstring> fields;
    if (!SplitFields(text, &fields) || fields.size() < kScriptFields || fields[0] != L"script-report" ||
        (fields.size() - kScriptFields) % kStepFields)
        return false;
    // The fields after the kind, from 0.
    const auto field = [&fields](size_t k) -> const std::wstring& { return fields[k + 1]; };
    ScriptReport decoded;
    decoded.script = field(0);
    decoded.passed = field(1) == L"1";
    decoded.outcome = field(2);
    decoded.seconds = Number(field(3));
    decoded.picture = field(4);
    decoded.said = field(5);
    for (size_t place = kScriptFields - 1; place + 1 < fields.size(); place += kStepFields) {
        ReportStep step;
        step.line = _wtoi(field(place).c_str());
        step.text = field(place + 1);
        step.outcome = field(place + 2);
        step.seconds = Number(field(place + 3));
        step.failure = field(place + 4);
        step.output = field(place + 5);
        step.picture = field(place + 6);
        decoded.steps.push_back(step);
    }
    *report = decoded;
    return true;
}

}  // namespace quorlin_host
