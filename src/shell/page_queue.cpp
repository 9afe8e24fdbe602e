/*
 * Collects the deliveries for one page and runs them through the poster. push appends and
 * schedules a drain only when none is pending, drain runs deliveries in order on the loop thread
 * until the queue is empty, and close drops everything queued. The posted closure holds only a
 * weak pointer, so it does nothing if the queue has already been destroyed.
 */
#include "shell/page_queue.hpp"

namespace vantrix::shell {

std::shared_ptr<PageQueue> PageQueue::create(Poster poster) {
    return std::shared_ptr<PageQueue>(new PageQueue(std::move(poster)));
}

void PageQueue::push(Delivery delivery) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        pending_.push_back(std::move(delivery));
        // Only the push that finds no drain scheduled posts one; later pushes join the same drain.
        schedule = !scheduled_;
        scheduled_ = true;
    }
    // One drain at a time keeps the order even when pushes come from several threads.
    if (schedule)
        poster_([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->drain();
        });
}

void PageQueue::close() {
    std::deque<Delivery> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(pending_);
}

void PageQueue::drain() {
    for (;;) {
        Delivery next;
        {
            std::lock_guard lock(mutex_);
            // Clearing scheduled_ under the same lock as the empty check means a push that comes
            // after this point will post a fresh drain.
            if (pending_.empty() || closed_) {
                scheduled_ = false;
                return;
            }
            next = std::move(pending_.front());
            pending_.pop_front();
        }
        next();
    }
}

}  // namespace vantrix::shell
