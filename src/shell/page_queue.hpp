#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vantrix::shell {

// Runs a closure on the thread of the page's event loop (the GTK main loop in the window).
using Poster = std::function<void(std::function<void()>)>;

// One page's outgoing FIFO: answers and events are pushed from any thread and delivered
// on the loop thread in the order they were pushed.
class PageQueue : public std::enable_shared_from_this<PageQueue> {
public:
    using Delivery = std::function<void()>;

    static std::shared_ptr<PageQueue> create(Poster poster);

    void push(Delivery delivery);
    // The page is gone: what is queued or pushed later is dropped.
    void close();

private:
    explicit PageQueue(Poster poster) : poster_(std::move(poster)) {}
    void drain();

    Poster poster_;
    std::mutex mutex_;
    std::deque<Delivery> pending_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace vantrix::shell
