#pragma once

#include "bridge/events.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace vantrix::test {

struct RecordedEvent {
    std::string name;
    std::string payload;
};

// Keeps every event it is sent, in send order.
class RecordingSink : public bridge::EventSink {
public:
    void send(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
    }
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The "line" of every "deploy:log" event, in order.
    std::vector<std::string> log_lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

}  // namespace vantrix::test
