#include "shell/startup.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <cstring>
#include <exception>
#include <optional>

namespace vantrix::shell {
namespace {

struct ContextJob {
    const std::function<app::AppContext()>* make;
    std::optional<app::AppContext> result;
    std::string failure;
};

void* run_context_job(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    pthread_setname_np(pthread_self(), "app-context");
    try {
        job->result = (*job->make)();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

}  // namespace

app::AppContext create_context_on_own_thread(const std::function<app::AppContext()>& make, std::size_t stack_size) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    ContextJob job{&make, std::nullopt, {}};
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, run_context_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw FatalError(fmt::format("unable to create thread with 8MiB stack: {}", os_error(rc)));
    pthread_join(thread, nullptr);
    if (!job.result)
        throw FatalError(fmt::format("the generated application context failed during its creation: {}", job.failure));
    return *job.result;
}

void setup_main_window(const MainWindowSetup& shell) {
    if (!shell.has_window(app::kMainWindowLabel)) throw FatalError("main window not found");
    auto transparent = shell.make_transparent(app::kMainWindowLabel);
    if (!transparent) throw FatalError(transparent.error());
}

}  // namespace vantrix::shell
