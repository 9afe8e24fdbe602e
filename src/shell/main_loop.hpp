#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vantrix::shell {

// The loop thread of the loopback transport, which has no GTK loop: it runs posted work one
// piece at a time, in order, so synchronous commands run there as they do in the window.
class MainLoop {
public:
    void post(std::function<void()> task);
    // Runs until quit(); work still queued then is dropped.
    void run();
    void quit();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
};

}  // namespace vantrix::shell
