#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vantrix::bridge {

// Values that cross the bridge keep their members in insertion order, so a record
// written member by member reaches the page in its declared order.
using Json = nlohmann::ordered_json;

// Compact JSON text. Invalid UTF-8 in strings is replaced with U+FFFD rather than
// thrown; non-finite numbers are written as null.
std::string to_json_text(const Json& value);

// Arguments nested deeper than this are refused: real calls are a few levels deep, and
// writing or copying a deeper value recurses once per level.
inline constexpr std::size_t kMaxCallDepth = 512;

struct CallJsonError {
    enum class Kind { not_json, too_deep } kind;
    std::string text;  // the caller's answer
};

// A call's JSON text as the transports receive it.
std::expected<Json, CallJsonError> parse_call_json(std::string_view text);

}  // namespace vantrix::bridge
