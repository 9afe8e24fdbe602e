#include "bridge/json.hpp"

namespace vantrix::bridge {

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::expected<Json, CallJsonError> parse_call_json(std::string_view text) {
    // The reader itself keeps its own stack, so the depth is checked while it reads, before
    // anything recursive sees the value.
    bool too_deep = false;
    const Json::parser_callback_t depth_guard = [&](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= kMaxCallDepth)
            too_deep = true;
        return !too_deep;
    };
    Json value = Json::parse(text.begin(), text.end(), depth_guard, false);
    if (too_deep)
        return std::unexpected(
            CallJsonError{CallJsonError::Kind::too_deep,
                          "the arguments nest deeper than " + std::to_string(kMaxCallDepth) + " levels"});
    if (value.is_discarded())
        return std::unexpected(CallJsonError{CallJsonError::Kind::not_json, "the arguments are not valid JSON"});
    return value;
}

}  // namespace vantrix::bridge
