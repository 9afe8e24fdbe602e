#pragma once

#include "platform/listeners.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Telling the current user's processes apart, to find the Node.js processes of an earlier
// deployment and the children of a gateway. The listing itself and ending a process go
// through the platform's listener table (ListenerTable::user_processes, ::terminate).
namespace vantrix::core {

using ProcessInfo = platform::ProcessDetails;

// The script a node runs: its first argument that is neither an option nor an option's value
// (the argument after "--" when that comes first), taken from its working folder when
// relative. Nothing when it runs code of its command line or standard input ("-e", "-p", "-"),
// names no script, or its working folder cannot be read. Later arguments are the script's own.
std::optional<std::filesystem::path> node_script(const ProcessInfo& process);

// Whether the process shows one of OpenClaw's own process titles ("openclaw",
// "openclaw-gateway"), as the real gateway renames itself so that its command line no longer
// shows its script.
bool has_openclaw_title(const ProcessInfo& process);

// As node finds a script: ".." steps taken in the text first, then links resolved; the text
// with its ".." steps taken when that fails.
std::filesystem::path resolved(const std::filesystem::path& p);

// Whether two paths name the same file: the same text, or the same file once resolved.
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `p` is `dir` or lies below it, each compared as given and with links and ".." resolved.
bool lies_in(const std::filesystem::path& p, const std::filesystem::path& dir);

// This deployment's OpenClaw package folders (tools/openclaw/package of the chosen root and of
// the default root, and npm's global install under each tools folder's node); each holds an
// entry script "openclaw.mjs". The folders need not exist.
std::vector<std::filesystem::path> deployment_package_dirs(const std::filesystem::path& home);

// Whether the process is a node running from below `root`: its executable is a "node" below
// it, or it is a node whose own script (node_script, links resolved) lies below it; an
// argument of that script never counts. `root` is compared as given and with its links resolved.
bool is_node_running_from(const ProcessInfo& process, const std::filesystem::path& root);

// Whether the process runs from below `root`: its executable lies below it (whatever its name),
// or it is a node whose script lies below it (is_node_running_from).
bool runs_from(const ProcessInfo& process, const std::filesystem::path& root);

// Whether the process is this deployment's OpenClaw by what the process table shows of it
// alone: a node whose own script (node_script) is one of the deployment's entry scripts, both
// compared with links and ".." resolved (any node: without one in the tools folder the
// deployment runs on the one on the PATH), or a node renamed to OpenClaw's title whose working
// folder lies in one of the deployment's package folders (the program starts the gateway
// there). A renamed node is never ours by its executable alone: another OpenClaw installation
// runs on the same node. Ties by the start record, by descent and by open files are
// gateway_process.hpp's is_deployment_process.
bool is_deployment_openclaw(const ProcessInfo& process, const std::filesystem::path& home);
// The same against the deployment's package folders read once (deployment_package_dirs), for
// a caller that asks of many processes.
bool is_deployment_openclaw(const ProcessInfo& process, const std::vector<std::filesystem::path>& packages);

// Whether the process runs OpenClaw of this deployment: is_deployment_openclaw, or a node whose
// own script (node_script) lies in one of the deployment's package folders (the gateway's
// workers and a service's gateway run scripts of the package's "dist"). A node that runs
// anything else stays another program, whatever node it runs on and wherever it lies.
bool runs_deployment_package(const ProcessInfo& process, const std::vector<std::filesystem::path>& packages);

// The processes among `all` that descend from `pid` (children, their children, ...), or that
// belong to the session `pid` began, nearest first. `pid` itself is not among them.
std::vector<std::uint32_t> descendants_of(std::uint32_t pid, const std::vector<ProcessInfo>& all);

// The program a process runs, for a message: its command line joined by blanks (else its
// executable), at most `limit` bytes, cut at a character boundary.
std::string process_label(const ProcessInfo& process, std::size_t limit = 160);

}  // namespace vantrix::core
