#include "quorlin-host/Junit.h"

#include "quorlin-host/Markup.h"

#include <cwchar>

namespace quorlin_host {
namespace {

// A reader folds each line break and tab that stands raw in an attribute into a space: there they
// go as character references, which it keeps.
std::wstring AttributeEscaped(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : MarkupText(text)) {
        switch (c) {
        case L'\n': out += L"&#10;"; break;
        case L'\r': out += L"&#13;"; break;
        case L'\t': out += L"&#9;"; break;
        default: out += c;
        }
    }
    return out;
}

std::wstring Seconds(double seconds)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%.3f", seconds);
    return text;
}

std::wstring Attribute(const wchar_t* name, const std::wstring& value)
{
    return L" " + std::wstring(name) + L"=\"" + AttributeEscaped(value) + L"\"";
}

std::wstring TestCase(const std::wstring& script, const Line& step, const StepResult* result)
{
    std::wstring xml = L"    <testcase" + Attribute(L"classname", script) +
                       Attribute(L"name", L"line " + std::to_wstring(step.number) + L": " + step.source) +
                       Attribute(L"time", Seconds(result ? result->seconds : 0)) + L">\n";
    if (!result)
        xml += L"      <skipped" + Attribute(L"message", L"not run: the replay stopped at an earlier failure") + L"/>\n";
    else if (!result->passed)
        xml += L"      <failure" + Attribute(L"message", result->failure) + Attribute(L"type", L"step failed") + L">" +
               MarkupText(result->output) + L"</failure>\n";
    else
        xml += L"      <system-out>" + MarkupText(result->output) + L"</system-out>\n";
    return xml + L"    </testcase>\n";
}

}  // namespace

std::wstring JunitReport(const std::wstring& script, const std::vector<Line>& steps,
                         const std::vector<StepResult>& results)
{
    size_t failures = 0;
    double seconds = 0;
    for (const StepResult& result : results) {
        failures += result.passed ? 0 : 1;
        seconds += result.seconds;
    }
    const std::wstring counts = Attribute(L"tests", std::to_wstring(steps.size())) +
                                Attribute(L"failures", std::to_wstring(failures)) + Attribute(L"errors", L"0");
    std::wstring cases;
    for (size_t k = 0; k < steps.size(); ++k)
        cases += TestCase(script, steps[k], k < results.size() ? &results[k] : nullptr);
    return L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + Attribute(L"name", L"quorlin-host replay") +
           counts + Attribute(L"time", Seconds(seconds)) + L">\n  <testsuite" + Attribute(L"name", script) + counts +
           Attribute(L"skipped", std::to_wstring(steps.size() - results.size())) +
           Attribute(L"time", Seconds(seconds)) + L">\n" + cases + L"  </testsuite>\n</testsuites>\n";
}

namespace {

// The number an attribute of the suite's start tag holds; 0 when it has none.
double SuiteNumber(const std::wstring& suite, const wchar_t* name)
{
    const std::wstring key = L" " + std::wstring(name) + L"=\"";
    const size_t at = suite.find(key);
    return at == std::wstring::npos ? 0 : std::wcstod(suite.c_str() + at + key.size(), nullptr);
}

std::wstring SuiteOf(const JunitPart& part)
{
    const size_t start = part.report.find(L"  <testsuite ");
    const size_t end = part.report.find(L"  </testsuite>\n");
    if (start != std::wstring::npos && end != std::wstring::npos && end > start)
        return part.report.substr(start, end + 15 - start);
    return L"  <testsuite" + Attribute(L"name", part.script) + L" tests=\"0\" failures=\"0\" errors=\"1\" time=\"0.000\">\n" +
           L"    <error" + Attribute(L"message", L"the script did not run") + L"/>\n    <system-out>" +
           MarkupText(part.output) + L"</system-out>\n  </testsuite>\n";
}

}  // namespace

std::wstring JunitSuites(const std::vector<JunitPart>& parts)
{
    std::wstring suites;
    double tests = 0, failures = 0, errors = 0, seconds = 0;
    for (const JunitPart& part : parts) {
        const std::wstring suite = SuiteOf(part);
        tests += SuiteNumber(suite, L"tests");
        failures += SuiteNumber(suite, L"failures");
        errors += SuiteNumber(suite, L"errors");
        seconds += SuiteNumber(suite, L"time");
        suites += suite;
    }
    return L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + Attribute(L"name", L"quorlin-host replay") +
           Attribute(L"tests", std::to_wstring(static_cast<long>(tests))) +
           Attribute(L"failures", std::to_wstring(static_cast<long>(failures))) +
           Attribute(L"errors", std::to_wstring(static_cast<long>(errors))) + Attribute(L"time", Seconds(seconds)) +
           L">\n" + suites + L"</testsuites>\n";
}

}  // namespace quorlin_host
