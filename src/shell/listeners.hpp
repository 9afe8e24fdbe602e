#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vantrix::shell {

// The events a page listens to. Events nobody listens to are not sent to that page.
// Safe to use from any thread.
class ListenerRegistry {
public:
    // Answers the new listener's id, or an error for a name events can never have.
    std::expected<std::uint32_t, std::string> listen(std::string_view event);
    bool unlisten(std::uint32_t id);
    bool wants(std::string_view event) const;
    // A page that loads again starts with no listeners.
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::string> listeners_;
    std::uint32_t next_id_ = 1;
};

}  // namespace vantrix::shell
