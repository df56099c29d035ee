/*
 * Turns variants and recorded steps into short strings that assertions can compare; StepText
 * formats each argument through ValueText. A step "Put" with arguments 3 and 'ab' and value 0
 * reads "Put [3, 'ab'] 0".
 */
#include "support/StepText.h"
#include "platform/Utf8.h"

#include <cstdio>

namespace quorlin_test {

std::string ValueText(const VARIANT& value)
{
    char buffer[32];
    switch (V_VT(&value)) {
    case VT_I4:
        std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(V_I4(&value)));
        return buffer;
    case VT_BSTR:
        // A null BSTR shows as <null>, apart from an empty string, which shows as ''.
        return V_BSTR(&value) ? "'" + ToUtf8(V_BSTR(&value), SysStringLen(V_BSTR(&value))) + "'" : "<null>";
    case VT_EMPTY:
        return "<empty>";
    default:
        std::snprintf(buffer, sizeof buffer, "<vt %d>", V_VT(&value));
        return buffer;
    }
}

std::string StepText(const RecordedStep& step)
{
    std::string text = step.nullMethod ? "<null>" : ToUtf8(step.method);
    text += " [";
    for (size_t k = 0; k < step.args.size(); ++k)
        text += (k ? ", " : "") + ValueText(step.args[k]);
    text += "] " + std::to_string(step.value);
    return text;
}

} // namespace quorlin_test
