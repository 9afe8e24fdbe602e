#pragma once

#include "platform/listeners.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Telling the current user's processes apart, to find the Node.js processes of an earlier
// deployment and the children of a gateway. The listing itself and ending a process go
// through the platform's listener table (ListenerTable::user_processes, ::terminate).
namespace vantrix::core {

using ProcessInfo = platform::ProcessDetails;

// Whether the process is a node running from below `root`: its executable is a "node" below
// it, or it is a node whose script (an argument that is not an option, taken from its working
// folder when relative, links resolved) lies below it. `root` is compared as given and with
// its links resolved.
bool is_node_running_from(const ProcessInfo& process, const std::filesystem::path& root);

// Whether the process runs from below `root`: its executable lies below it (whatever its name),
// or it is a node whose script lies below it (is_node_running_from).
bool runs_from(const ProcessInfo& process, const std::filesystem::path& root);

// Whether the process is this deployment's OpenClaw: a node that runs the deployment's entry
// script ("openclaw.mjs" below the tools folder, taken from its working folder when relative,
// as given or with links resolved; the node is the tools folder's, or the one on the PATH when
// that folder holds none), or the tools folder's node renamed to OpenClaw's own process title
// ("openclaw", "openclaw-gateway"), as the real gateway does, so that its command line no longer
// shows the script. Nothing else counts, whatever runs from the home folder.
bool is_deployment_openclaw(const ProcessInfo& process, const std::filesystem::path& home);

// The processes among `all` that descend from `pid` (children, their children, ...), or that
// belong to the session `pid` began, nearest first. `pid` itself is not among them.
std::vector<std::uint32_t> descendants_of(std::uint32_t pid, const std::vector<ProcessInfo>& all);

// The program a process runs, for a message: its command line joined by blanks (else its
// executable), at most `limit` bytes, cut at a character boundary.
std::string process_label(const ProcessInfo& process, std::size_t limit = 160);

}  // namespace vantrix::core
