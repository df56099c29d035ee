// The replay's page for people, built from the parts a suite's hosts leave: every text a part
// carries reaches the page as text, whichever field it came in, never as markup of the page.
#include "quorlin-host/Report.h"
#include "platform/Utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using ::testing::HasSubstr;
using ::testing::Not;
using quorlin_host::ReportStep;
using quorlin_host::ScriptReport;

namespace {

// Markup that would end an attribute and open an element of its own.
const wchar_t kMarkup[] = L"\"><img src=x onerror=alert(1)>";
const char kEscaped[] = "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;";

ScriptReport TwoSteps()
{
    ScriptReport report;
    report.script = L"tests\\orders.txt";
    report.outcome = L"1 passed, 1 failed";
    report.seconds = 0.5;
    report.picture = L"s1-final.png";
    ReportStep passed, failed;
    passed.line = 1;
    passed.text = L"SelectCell 3 2";
    passed.outcome = L"passed";
    failed.line = 2;
    failed.text = L"GetCellData 1 1 \"Total\"";
    failed.outcome = L"failed";
    failed.failure = L"\"Region\", expected \"Total\"";
    failed.output = L"host: report GetCellData 1 1 \"Total\" -> failed";
    failed.picture = L"s1-line-2.png";
    report.steps = {passed, failed};
    return report;
}

struct Carried {
    const char* field;
    void (*carry)(ScriptReport* report, const std::wstring& text);
};

const Carried kFields[] = {
    {"the script's file", [](ScriptReport* r, const std::wstring& t) { r->script = L"tests\\" + t + L".txt"; }},
    {"the script's outcome", [](ScriptReport* r, const std::wstring& t) { r->outcome = t; }},
    {"what a script that ran no step said", [](ScriptReport* r, const std::wstring& t) {
         r->steps.clear();
         r->said = t;
     }},
    {"the final picture", [](ScriptReport* r, const std::wstring& t) { r->picture = t; }},
    {"a step's text", [](ScriptReport* r, const std::wstring& t) { r->steps[1].text = t; }},
    {"a passed step's outcome", [](ScriptReport* r, const std::wstring& t) { r->steps[0].outcome = t; }},
    {"a failed step's outcome", [](ScriptReport* r, const std::wstring& t) { r->steps[1].outcome = t; }},
    {"a step's failure", [](ScriptReport* r, const std::wstring& t) { r->steps[1].failure = t; }},
    {"a step's output", [](ScriptReport* r, const std::wstring& t) { r->steps[1].output = t; }},
    {"a step's picture", [](ScriptReport* r, const std::wstring& t) { r->steps[1].picture = t; }},
};

TEST(HostPage, EveryTextAPartCarriesReachesThePageEscaped)
{
    for (const Carried& field : kFields) {
        SCOPED_TRACE(field.field);
        ScriptReport sent = TwoSteps();
        field.carry(&sent, kMarkup);
        ScriptReport part;
        ASSERT_TRUE(quorlin_host::DecodeReport(quorlin_host::EncodeReport(sent), &part));
        const std::string page = ToUtf8(quorlin_host::ReportPage({part}, 1.0));
        EXPECT_THAT(page, Not(HasSubstr("<img src=x")));
        EXPECT_THAT(page, HasSubstr(kEscaped));
    }
}

}  // namespace
