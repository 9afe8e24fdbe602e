#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace vantrix::platform {

// Runs `work` on a new thread whose stack holds at least `stack_size` bytes and waits for it to
// end. `name` names the thread for debuggers and `top` (at most 15 bytes are kept). A throw of
// `work` is thrown again here. Fails with the system's cause when the thread cannot be made, and
// then `work` never runs.
std::expected<void, std::string> run_on_own_thread(std::size_t stack_size, const char* name,
                                                   const std::function<void()>& work);

}  // namespace vantrix::platform
