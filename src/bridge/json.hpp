#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vantrix::bridge {

// Values that cross the bridge keep their members in insertion order, so a record
// written member by member reaches the page in its declared order.
using Json = nlohmann::ordered_json;

// Compact JSON text. Invalid UTF-8 in strings is replaced with U+FFFD rather than
// thrown; non-finite numbers are written as null.
std::string to_json_text(const Json& value);

} // namespace vantrix::bridge
