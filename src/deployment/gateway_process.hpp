#pragma once

#include "deployment/process_scan.hpp"
#include "platform/listeners.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The gateway process this program starts, and telling this deployment's OpenClaw apart from
// another program on the gateway port. A started gateway outlives the program, so its record
// and its output live in OpenClaw's folder (<home>/.openclaw), not in memory: a later call,
// also after a restart of the program, still knows which process it started.
namespace vantrix::core {

// The last gateway this program started: its process id and when that process began (so a
// process id the system handed out again later is not taken for it).
struct GatewayStart {
    std::uint32_t pid = 0;
    std::uint64_t start_ticks = 0;
};

// <home>/.openclaw/vantrix-gateway.log: what the last started gateway printed.
std::filesystem::path gateway_output_file(const std::filesystem::path& home);
// <home>/.openclaw/vantrix-gateway.pid: the GatewayStart record.
std::filesystem::path gateway_start_file(const std::filesystem::path& home);

// Creates <home>/.openclaw (0700) when it is missing, so the output can be written there.
bool ensure_openclaw_home(const std::filesystem::path& home);

// Writes the record (best effort: a start that cannot be recorded is still a start).
void record_gateway_start(const std::filesystem::path& home, const GatewayStart& start);
// The record, when there is a readable one.
std::optional<GatewayStart> recorded_gateway_start(const std::filesystem::path& home);
// Removes the record when it names `pid`.
void forget_gateway_start(const std::filesystem::path& home, std::uint32_t pid);

// The last `count` lines of the output file that are not blank, freed of escape sequences;
// nothing when it cannot be read. Only the file's tail is read.
std::vector<std::string> last_output_lines(const std::filesystem::path& file, std::size_t count = 10);

// One process that listens on the gateway port.
struct PortOwner {
    std::uint32_t pid = 0;
    bool ours = false;   // this deployment's OpenClaw (is_deployment_process)
    bool known = false;  // the process table could tell what it is
    std::string label;   // its command line, for messages
};

// Whether the process belongs to this deployment: it is this deployment's OpenClaw
// (is_deployment_openclaw), or descends from such a process (the real gateway's workers, or a
// listener that a supervisor of ours started). `started`, when given, is a process that the
// caller itself started a moment ago (never one read from a record): it and its descendants
// count as well.
bool is_deployment_process(platform::ListenerTable& table, const ProcessInfo& process,
                           const std::filesystem::path& home, const GatewayStart* started = nullptr);

// The processes that listen on `port` (IPv4, the current user's), each told apart.
std::vector<PortOwner> port_owners(platform::ListenerTable& table, std::uint16_t port,
                                   const std::filesystem::path& home, const GatewayStart* started = nullptr);

// "<label> (PID <pid>)" of the first owner that is not ours, for a message.
std::optional<std::string> foreign_owner_text(const std::vector<PortOwner>& owners);

// The record of a start, judged. The record is a file anyone of the user can write, so a
// recorded process is acted on only while it still runs as the recorded process (same start
// time) and is this deployment's OpenClaw; any other record is removed.
struct RecordedStart {
    std::optional<GatewayStart> ours;  // the recorded process, to be acted on
    // A running process the record named that is not this deployment's: "<label> (PID n)".
    std::optional<std::string> refused;
};
RecordedStart vet_recorded_start(platform::ListenerTable& table, const std::filesystem::path& home);

// Ends a process and the processes that descend from it or share its session (found before
// it ends, since its children are handed to another parent then). True when `pid` was ended.
bool end_process_tree(platform::ListenerTable& table, std::uint32_t pid);

}  // namespace vantrix::core
