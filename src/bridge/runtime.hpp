#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrix::bridge {

// Runs blocking work. A thread is added whenever every thread is busy, so a long
// command (an onboarding, a gateway start) never delays another; idle threads end
// after a while.
class BlockingPool {
public:
    explicit BlockingPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void post(std::function<void()> task);
    // Waits until no task is queued or running.
    void wait_idle();
    std::size_t thread_count() const;

private:
    void worker();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t waiting_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::chrono::milliseconds idle_timeout_;
};

// The asynchronous runtime: an io_context with its own threads for timers and
// asynchronous waits, and the blocking pool that runs each command's task.
class Runtime {
public:
    explicit Runtime(std::size_t timer_threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // One task per call; nothing keeps a handle on it.
    void spawn(std::function<void()> task) { blocking_.post(std::move(task)); }
    // Work that waits on the operating system without a command of its own.
    void spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }

    asio::io_context& io() { return io_; }
    void wait_idle() { blocking_.wait_idle(); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> io_threads_;
    BlockingPool blocking_;
};

}  // namespace vantrix::bridge
