#pragma once
// Readable forms of what the server handed the host, for assertions.
#include "support/HostDouble.h"

#include <string>

namespace quorlin_test {

// An integer as 3, a string as 'abc' (so that types show), <empty>, or <vt N>.
std::string ValueText(const VARIANT& value);
// "Name [3, 2] 1": the step's name, its arguments, and its flags or status.
std::string StepText(const RecordedStep& step);

} // namespace quorlin_test
