/*
 * Starts a thread with a chosen stack size and blocks until it ends, handing any exception it
 * threw back to the caller.
 */
#include "platform/threads.hpp"

#include "platform/os_error.hpp"

#include <pthread.h>
#include <exception>

namespace vantrix::platform {
namespace {

struct Job {
    const std::function<void()>* work;
    const char* name;
    std::exception_ptr thrown;
};

void* run_job(void* raw) {
    auto* job = static_cast<Job*>(raw);
    (void)pthread_setname_np(pthread_self(), job->name);
    try {
        (*job->work)();
    } catch (...) {
        // An exception must not leave the thread function, so it is stored here and rethrown by
        // the caller after the join.
        job->thrown = std::current_exception();
    }
    return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_own_thread(std::size_t stack_size, const char* name,
                                                   const std::function<void()>& work) {
    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(os_error_text(rc));
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    // Job lives on this frame's stack, which outlasts the thread because the join below waits
    // before the frame ends.
    Job job{&work, name, nullptr};
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(os_error_text(rc));
    pthread_join(thread, nullptr);
    if (job.thrown) std::rethrow_exception(job.thrown);
    return {};
}

}  // namespace vantrix::platform
