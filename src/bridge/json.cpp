#include "bridge/json.hpp"

namespace vantrix::bridge {

std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace vantrix::bridge
