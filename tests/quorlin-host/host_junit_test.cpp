// The JUnit report the host writes, read back by the system's XML reader as a CI server reads it:
// what an attribute says (a failure's words, a step's line) arrives as the host wrote it, line
// breaks and tabs included, which a reader folds into spaces when they stand in the file raw.
#include "quorlin-host/Junit.h"
#include "platform/ComBSTR.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"

#include <msxml2.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using quorlin_host::JunitReport;
using quorlin_host::Line;
using quorlin_host::StepResult;

class JunitReader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }

    // The text of the first node the query selects in the report, as the reader gives it, blanks kept.
    static std::wstring Selected(const std::wstring& report, const wchar_t* query)
    {
        CLSID reader;
        CComPtr<IXMLDOMDocument> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        CComPtr<IXMLDOMNode> node;
        CComBSTR text;
        if (FAILED(CLSIDFromProgID(L"Msxml2.DOMDocument.3.0", &reader)) ||
            FAILED(CoCreateInstance(reader, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                    reinterpret_cast<void**>(&document))) ||
            FAILED(document->put_preserveWhiteSpace(VARIANT_TRUE)) ||
            FAILED(document->loadXML(CComBSTR(report.c_str()), &loaded)) || !loaded ||
            FAILED(document->selectSingleNode(CComBSTR(query), &node)) || !node || FAILED(node->get_text(&text)))
            return L"<unread>";
        return std::wstring(text, text.Length());
    }
};

struct Words {
    const char* name;
    std::wstring text;
};

const Words kWords[] = {
    {"two lines", L"\"Units\", expected\n\"Region\""},
    {"a Windows line end", L"first\r\nsecond"},
    {"a carriage return alone", L"over\rwritten"},
    {"a tab", L"Region\tUnits"},
    {"markup", L"<Units> & \"more\""},
};

TEST_F(JunitReader, AFailuresWordsAndItsLineReadBackAsWritten)
{
    for (const Words& words : kWords) {
        SCOPED_TRACE(words.name);
        const std::vector<Line> steps = {Line{4, 0, {}, L"GetCellData 1 2 " + words.text}};
        const std::vector<StepResult> results = {StepResult{&steps[0], false, 0.25, words.text, L"said\n"}};
        const std::wstring report = JunitReport(L"steps.txt", steps, results);
        EXPECT_EQ(words.text, Selected(report, L"//failure/@message"));
        EXPECT_EQ(L"line 4: GetCellData 1 2 " + words.text, Selected(report, L"//testcase/@name"));
        EXPECT_EQ(L"said\n", Selected(report, L"//failure"));
    }
}

}  // namespace
