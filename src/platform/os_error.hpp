#pragma once

#include <string>
#include <system_error>

namespace vantrix::platform {

// The cause of an operating-system failure as the program shows it: the system's own
// message, then " (os error N)".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);

// The same for the calling thread's current errno.
std::string last_os_error_text();

}  // namespace vantrix::platform
