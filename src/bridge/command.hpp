#pragma once

#include "bridge/args.hpp"
#include "bridge/json.hpp"

#include <fmt/format.h>
#include <expected>
#include <string>
#include <string_view>

namespace vantrix::bridge {

struct Context;

using CommandResult = std::expected<Json, std::string>;
using Handler = CommandResult (*)(const Args&, Context&);

// The answer of a command whose body has not been built yet.
inline CommandResult not_implemented(std::string_view name) {
    return std::unexpected(fmt::format("尚未实现: {}", name));
}

}  // namespace vantrix::bridge
