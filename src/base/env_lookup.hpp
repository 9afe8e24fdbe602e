#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrix::core {

// Reads one environment variable; tests pass a map of their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

}  // namespace vantrix::core
