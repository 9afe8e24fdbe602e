/*
 * Works as a single-consumer task queue: post appends under the mutex and wakes run, run takes
 * tasks one at a time and executes them outside the lock, and quit sets a flag that stops further
 * posting and ends run.
 */
#include "shell/main_loop.hpp"

namespace vantrix::shell {

void MainLoop::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (quit_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void MainLoop::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
            if (quit_) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Running with the lock released lets a task post more work without deadlocking.
        task();
    }
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
}

void MainLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

}  // namespace vantrix::shell
