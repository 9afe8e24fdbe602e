/*
 * Formats operating-system failures as the system's message followed by " (os error N)", from a
 * raw errno value or a std::error_code.
 */
#include "platform/os_error.hpp"

#include <fmt/format.h>
#include <cerrno>

namespace vantrix::platform {

std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

std::string os_error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace vantrix::platform
