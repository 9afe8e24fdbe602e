/*
 * Reads one variable from the process environment and answers nothing when it is unset.
 */
#include "base/env_lookup.hpp"

#include <cstdlib>

namespace vantrix::core {

std::optional<std::string> process_env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace vantrix::core
