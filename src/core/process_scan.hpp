#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The current user's processes as the kernel's process table shows them, to find the
// Node.js processes of an earlier deployment. Only the listing is here: ending a process goes
// through the platform's listener table (ListenerTable::terminate).
namespace vantrix::core {

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::filesystem::path exe;      // the executable, links resolved ("" when unreadable)
    std::vector<std::string> args;  // the command line, the program's own name first
    std::filesystem::path cwd;      // the working folder ("" when unreadable)
};

// Every process of the current user but this program, read from `proc_root`.
std::vector<ProcessInfo> list_user_processes(const std::filesystem::path& proc_root = "/proc");

// Whether the process is a node running from below `root`: its executable is a "node" below
// it, or it is a node whose script (an argument that is not an option, taken from its working
// folder when relative, links resolved) lies below it. `root` is compared as given and with
// its links resolved.
bool is_node_running_from(const ProcessInfo& process, const std::filesystem::path& root);

}  // namespace vantrix::core
