#include "bridge/json.hpp"

#include "base/strict_json.hpp"

namespace vantrix::bridge {

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::expected<Json, CallJsonError> parse_call_json(std::string_view text) {
    // The reader keeps its own stack and checks the depth while it reads, so nothing
    // recursive sees a value that nests too deep; its cost grows with the text alone.
    auto value = core::read_json<Json>(text, kMaxCallDepth);
    if (value) return std::move(*value);
    if (value.error().kind == core::JsonReadError::Kind::too_deep)
        return std::unexpected(
            CallJsonError{CallJsonError::Kind::too_deep,
                          "the arguments nest deeper than " + std::to_string(kMaxCallDepth) + " levels"});
    return std::unexpected(CallJsonError{CallJsonError::Kind::not_json, "the arguments are not valid JSON"});
}

}  // namespace vantrix::bridge
