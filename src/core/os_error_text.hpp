#pragma once

#include <string>

namespace vantrix::core {

// The system's message for an errno value, then " (os error N)".
std::string os_error_text(int code);

} // namespace vantrix::core
