#pragma once
// Text as XML and HTML carry it, in an element or in a quoted attribute: the markup characters as
// references, and the characters neither has a place for (most control characters, even escaped,
// and the two noncharacters U+FFFE and U+FFFF) as U+FFFD.
#include <string>

namespace quorlin_host {

inline std::wstring MarkupText(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        case L'\'': out += L"&#39;"; break;
        default:
            const bool control = (c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') || (c >= 0x7F && c < 0xA0);
            out += control || c == 0xFFFE || c == 0xFFFF ? L'\xFFFD' : c;
        }
    }
    return out;
}

}  // namespace quorlin_host
