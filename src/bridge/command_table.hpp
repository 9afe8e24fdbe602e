#pragma once

#include "bridge/args.hpp"
#include "bridge/command.hpp"

#include <span>
#include <string_view>

namespace vantrix::bridge {

enum class Mode { sync, async };

struct CommandSpec {
    std::string_view name;
    Mode mode;
    std::span<const ArgSpec> args;
    Handler handler;
};

// The fixed table of every command the page can call.
std::span<const CommandSpec> command_table();

// Exact, byte-for-byte match; names of another length are not compared.
const CommandSpec* find_command(std::string_view name);
const CommandSpec* find_command(std::string_view name, std::span<const CommandSpec> table);

} // namespace vantrix::bridge
