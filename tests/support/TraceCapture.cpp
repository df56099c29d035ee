#include "support/TraceCapture.h"

namespace quorlin_test {

TraceCapture::TraceCapture()
    : listener_([this](const std::wstring& heard) {
          std::string line;
          for (wchar_t c : heard)
              line += c < 128 ? static_cast<char>(c) : '?';
          lines.push_back(line);
      })
{
}

} // namespace quorlin_test
