/*
 * BlockingPool hands posted tasks to detached worker threads that share one mutex-guarded queue
 * and its counters; Runtime pairs it with io_context threads that a work guard keeps alive.
 */
#include "bridge/runtime.hpp"

namespace vantrix::bridge {

BlockingPool::BlockingPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
    stopping_ = true;
    wake_.notify_all();
    idle_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Reuse a sleeping worker only if there is one for every queued task: with one waiting and two
    // queued, a new thread starts.
    if (waiting_ >= queue_.size()) {
        wake_.notify_one();
    } else {
        // Workers are detached; the destructor waits for the count to reach zero.
        ++threads_;
        std::thread(&BlockingPool::worker, this).detach();
    }
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_;
        const bool woke = wake_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
        --waiting_;
        // A timeout with nothing queued ends the thread; while stopping, the queue is still
        // drained first.
        if (!woke || queue_.empty()) break;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        task();
        // Destroys the task's captures before the lock is taken again.
        task = nullptr;
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
    --threads_;
    idle_.notify_all();
}

void BlockingPool::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

Runtime::Runtime(std::size_t timer_threads) : guard_(asio::make_work_guard(io_)) {
    for (std::size_t i = 0; i < timer_threads; ++i) io_threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    // Queued tasks finish while the io_context still runs, so they can still use its timers.
    blocking_.wait_idle();
    guard_.reset();
    io_.stop();
    for (auto& t : io_threads_) t.join();
}

}  // namespace vantrix::bridge
