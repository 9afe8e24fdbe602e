/*
 * Formats an errno value: code 2 gives the generic category's message followed by " (os error 2)".
 */
#include "core/os_error_text.hpp"

#include <fmt/format.h>
#include <system_error>

namespace vantrix::core {

std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

} // namespace vantrix::core
