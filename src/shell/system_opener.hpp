#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vantrix::shell {

// Opens an address with the desktop's handler: the program named by VANTRIX_OPENER (tests
// point it at a stub), else xdg-open, with the address as its one argument. The handler
// runs in a session of its own and is reaped when it ends.
std::expected<void, std::string> open_with_system_handler(std::string_view address);

} // namespace vantrix::shell
