#pragma once

#include "bridge/args.hpp"
#include "bridge/command.hpp"

#include <cstddef>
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

// Every catalogue name is within these bounds (checked where the catalogue is written), so
// the lookup turns away a name of another length without comparing it.
inline constexpr std::size_t kShortestCommandName = 5;
inline constexpr std::size_t kLongestCommandName = 23;

// The fixed table of every command the page can call. The bridge owns its shape and reads
// it; the rows live with the commands (commands/command_table.cpp), so the bridge includes
// no command group.
std::span<const CommandSpec> command_table();

// Exact, byte-for-byte match; names of another length are not compared.
const CommandSpec* find_command(std::string_view name);
const CommandSpec* find_command(std::string_view name, std::span<const CommandSpec> table);

}  // namespace vantrix::bridge
