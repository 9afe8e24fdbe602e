/*
 * Finds a command by exact name; the one-argument form first turns away names outside the
 * catalogue's length bounds, while an explicitly given table is scanned in full.
 */
#include "bridge/command_table.hpp"

namespace vantrix::bridge {

const CommandSpec* find_command(std::string_view name) {
    if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return nullptr;
    return find_command(name, command_table());
}

const CommandSpec* find_command(std::string_view name, std::span<const CommandSpec> table) {
    for (const auto& spec : table)
        if (spec.name.size() == name.size() && spec.name == name) return &spec;
    return nullptr;
}

}  // namespace vantrix::bridge
