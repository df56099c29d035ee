#include "support/TraceLines.h"
#include "support/HostFrames.h"

#include <cctype>

using quorlin_host::DebugLine;

namespace quorlin_test {

namespace {

const size_t kLongest = 1023;  // the 1024-character buffer less its terminator
const size_t kFaultsKept = 8;

const char kPropertyGet[] = "Func = GetProperty, Prop = ";
const char kPropertySet[] = "Func = SetProperty, Prop = ";
const char kInvoke[] = "InvokeMethod Func = ";

bool StartsWith(const std::string& text, const char* head)
{
    return text.compare(0, std::char_traits<char>::length(head), head) == 0;
}

// "0", or upper-case hexadecimal digits without a leading zero, at most eight.
bool IsHresult(const std::string& text)
{
    if (text.empty() || text.size() > 8 || (text[0] == '0' && text.size() > 1))
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F'))
            return false;
    return true;
}

// A grid member as the server names it: letters, then (N) or (N,M) for a pattern filled in.
bool IsMemberName(const std::string& name)
{
    size_t k = 0;
    while (k < name.size() && std::isalpha(static_cast<unsigned char>(name[k])))
        ++k;
    if (k == 0)
        return false;
    if (k == name.size())
        return true;
    if (name[k] != '(' || name.back() != ')')
        return false;
    const std::string inside = name.substr(k + 1, name.size() - k - 2);
    int numbers = 0;
    for (size_t at = 0;; ++at) {
        if (at < inside.size() && inside[at] == '-')
            ++at;
        const size_t digits = at;
        while (at < inside.size() && std::isdigit(static_cast<unsigned char>(inside[at])))
            ++at;
        if (at == digits)
            return false;
        ++numbers;
        if (at == inside.size())
            break;
        if (inside[at] != ',')
            return false;
    }
    return numbers == 1 || numbers == 2;
}

// A method as the server names it: letters, or object.method.
bool IsMethodName(const std::string& name)
{
    const size_t dot = name.find('.');
    if (dot == std::string::npos)
        return IsMemberName(name) && name.find('(') == std::string::npos;
    return IsMethodName(name.substr(0, dot)) && IsMethodName(name.substr(dot + 1));
}

// Splits "..., hr = X" off the end; false when the line does not end so.
bool SplitResult(const std::string& line, std::string& body)
{
    const size_t at = line.rfind(", hr = ");
    if (at == std::string::npos || !IsHresult(line.substr(at + 7)))
        return false;
    body = line.substr(0, at);
    return true;
}

std::string PropertyFault(const std::string& line)
{
    std::string body;
    if (!SplitResult(line, body))
        return "no HRESULT at the end";
    const size_t head = std::char_traits<char>::length(kPropertyGet);
    const size_t val = body.find(", Val = ", head);
    if (val == std::string::npos)
        return "no value";
    if (!IsMemberName(body.substr(head, val - head)))
        return "no member name";
    return std::string();
}

std::string InvokeFault(const std::string& line)
{
    std::string body;
    if (!SplitResult(line, body))
        return "no HRESULT at the end";
    const size_t head = std::char_traits<char>::length(kInvoke);
    const size_t vars = body.find(", Vars = [", head);
    if (vars == std::string::npos)
        return "no argument list";
    if (!IsMethodName(body.substr(head, vars - head)))
        return "no method name";
    if (body.find("], Val = ", vars) == std::string::npos)
        return "no value after the argument list";
    return std::string();
}

// The line's form, one character for one so that its length is still the writer's buffer's: ASCII
// as written, every other wide character as '?'; ANSI text as its bytes.
std::string Form(const DebugLine& heard)
{
    if (!heard.wide)
        return heard.ansi;
    std::string line;
    for (const wchar_t* text = heard.wide; *text; ++text)
        line += *text < 128 ? static_cast<char>(*text) : '?';
    return line;
}

} // namespace

std::string TraceLineFault(const std::string& line)
{
    if (line.size() > kLongest)
        return "longer than its buffer";
    const bool property = StartsWith(line, kPropertyGet) || StartsWith(line, kPropertySet);
    if (!property && !StartsWith(line, kInvoke))
        return "neither trace form";
    if (line.size() == kLongest)
        return std::string();  // cut where the buffer ends
    return property ? PropertyFault(line) : InvokeFault(line);
}

// The reader of the debug output is not the server: what it allocates is not the server's.
TraceCheck::TraceCheck()
    : listener_([this](const DebugLine& heard) {
          HostFrame reader;
          Take(Form(heard));
      })
{
}

void TraceCheck::Take(const std::string& line)
{
    ++lines;
    if (faults.size() >= kFaultsKept)
        return;
    const std::string fault = TraceLineFault(line);
    if (!fault.empty())
        faults.push_back(fault + ": \"" + line.substr(0, 200) + "\"");
}

} // namespace quorlin_test
