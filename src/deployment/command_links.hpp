#pragma once

#include "base/log_line.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The deployment's commands where a terminal finds them: links in the user's own command folder
// ~/.local/bin, which the system's login files put on PATH (Debian's ~/.profile adds it when the
// folder exists at login), so a console login, an SSH login and a new terminal of the next
// session find `openclaw` without any shell file of the user's being edited.
//
// Each link the program makes is recorded before it is made, in the registry stand-in
// (registry.hpp): HKEY_CURRENT_USER "SOFTWARE\Brenhaven\Vantrix\CommandLinks", one REG_MULTI_SZ
// value per command named after it, {link path, target path}. The removal takes a link only
// while it is still the recorded link to the recorded target; anything else at that name is the
// user's and stays.
namespace vantrix::core {

inline constexpr std::string_view kCommandLinksKey = "SOFTWARE\\Brenhaven\\Vantrix\\CommandLinks";

// The commands of the Node.js folder that a console opened later is meant to find: OpenClaw,
// and the node and npm it runs on (OpenClaw's and npm's launchers start `node` through PATH).
inline constexpr std::array<std::string_view, 3> kLinkedCommands = {"openclaw", "node", "npm"};

// $HOME/.local/bin; nothing without an absolute home folder.
std::optional<std::filesystem::path> user_command_dir();

struct CommandLink {
    std::filesystem::path link;
    std::filesystem::path target;
};

// The recorded link of `command`, when there is a sound record (two absolute paths, the link
// named after the command); nothing otherwise. The error is the cause of an unreadable record.
std::expected<std::optional<CommandLink>, std::string> recorded_command_link(std::string_view command);

// Links each command of kLinkedCommands found in `folder` (a link into it counts) from the user's
// command folder, and says in lines what it did: the links made, a name taken by something not
// this program's (left as it is), a failure, and the one step left before a terminal finds
// `openclaw`. Says nothing when every link was already in place.
void link_deployment_commands(const LogLine& log, const std::filesystem::path& folder);

// What the removal did with the recorded links.
struct CommandLinkRemoval {
    std::vector<std::filesystem::path> removed;                           // ours, removed
    std::vector<std::filesystem::path> kept;                              // changed since: the user's
    std::vector<std::pair<std::filesystem::path, std::string>> failures;  // with the cause
    // The records could not be read (the registry stand-in's file): nothing was removed.
    std::optional<std::string> unreadable;
};

// Removes every recorded link that is still ours and drops its record; a link that is gone drops
// only its record.
CommandLinkRemoval remove_command_links();

}  // namespace vantrix::core
