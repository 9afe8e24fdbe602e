/*
 * Keeps a mutex-guarded map from listener id to event name. listen checks the name and hands out
 * rising ids, unlisten removes one id, wants reports whether any id still names an event, and
 * clear empties the map.
 */
#include "shell/listeners.hpp"

#include "bridge/events.hpp"

#include <algorithm>

namespace vantrix::shell {

std::expected<std::uint32_t, std::string> ListenerRegistry::listen(std::string_view event) {
    if (event.empty() || !bridge::is_valid_event_name(event))
        return std::unexpected(
            std::string("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    std::lock_guard lock(mutex_);
    // The counter is not reset by clear, so an id given out before a reload never matches a later
    // listener.
    const std::uint32_t id = next_id_++;
    listeners_.emplace(id, std::string(event));
    return id;
}

bool ListenerRegistry::unlisten(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    return listeners_.erase(id) > 0;
}

bool ListenerRegistry::wants(std::string_view event) const {
    std::lock_guard lock(mutex_);
    return std::any_of(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.second == event; });
}

void ListenerRegistry::clear() {
    std::lock_guard lock(mutex_);
    listeners_.clear();
}

}  // namespace vantrix::shell
