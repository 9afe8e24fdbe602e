#pragma once

#include "app/app_config.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrix::shell {

// A start-up failure the program cannot go on from: main writes the message to standard
// error and ends with kFatalExitStatus.
struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr int kFatalExitStatus = 101;
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Builds the application context on a thread of its own whose stack is `stack_size` bytes,
// and waits for it. Throws FatalError when the thread cannot be made or the build throws.
app::AppContext create_context_on_own_thread(const std::function<app::AppContext()>& make,
                                             std::size_t stack_size = kContextStackSize);

// What the setup hook needs of the shell: whether a window with a label exists, and the step
// that makes a window's webview background fully transparent.
struct MainWindowSetup {
    std::function<bool(std::string_view label)> has_window;
    std::function<std::expected<void, std::string>(std::string_view label)> make_transparent;
};

// The setup hook, run once when the window "main" exists. Throws FatalError("main window not
// found") without it, or the transparency step's error when that step cannot be done.
void setup_main_window(const MainWindowSetup& shell);

}  // namespace vantrix::shell
