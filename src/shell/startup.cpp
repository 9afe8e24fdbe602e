/*
 * Builds the application context on a thread with its own stack size and turns any failure into a
 * FatalError. It also runs the main-window setup hook through the MainWindowSetup callbacks.
 */
#include "shell/startup.hpp"

#include "platform/threads.hpp"

#include <fmt/format.h>
#include <exception>
#include <optional>

namespace vantrix::shell {

app::AppContext create_context_on_own_thread(const std::function<app::AppContext()>& make, std::size_t stack_size) {
    std::optional<app::AppContext> result;
    std::string failure;
    // The lambda catches everything, so no exception crosses the thread boundary. The outcome
    // comes back only through result and failure, which are read once run_on_own_thread has
    // returned.
    auto ran = platform::run_on_own_thread(stack_size, "app-context", [&] {
        try {
            result = make();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
    });
    if (!ran) throw FatalError(fmt::format("unable to create thread with 8MiB stack: {}", ran.error()));
    // result is empty exactly when make threw, and failure then holds its message.
    if (!result)
        throw FatalError(fmt::format("the generated application context failed during its creation: {}", failure));
    return *result;
}

void setup_main_window(const MainWindowSetup& shell) {
    if (!shell.has_window(app::kMainWindowLabel)) throw FatalError("main window not found");
    auto transparent = shell.make_transparent(app::kMainWindowLabel);
    if (!transparent) throw FatalError(transparent.error());
}

}  // namespace vantrix::shell
