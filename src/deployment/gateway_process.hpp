#pragma once

#include "deployment/process_scan.hpp"
#include "platform/file_handle.hpp"
#include "platform/listeners.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The gateway process this program starts, and telling this deployment's OpenClaw apart from
// another program on the gateway port. A started gateway outlives the program, so its record
// and its output live in OpenClaw's folder (<home>/.openclaw), not in memory: a later call,
// also after a restart of the program, still knows which process it started.
namespace vantrix::core {

// The last gateway this program started: its process id and when that process began (so a
// process id the system handed out again later is not taken for it), and what it was started
// as: the node executable (links resolved), the entry script and the tools folder it lies in.
// The last three are empty for a start through the PATH, which names no deployment.
struct GatewayStart {
    std::uint32_t pid = 0;
    std::uint64_t start_ticks = 0;
    std::filesystem::path exe{};
    std::filesystem::path entry_script{};
    std::filesystem::path tools_dir{};
};

// Whether `process` is the recorded start itself: the same process id and start time, the
// recorded executable, and either the recorded entry script as its own script or OpenClaw's
// title (the gateway renames itself). A record without executable, entry script or tools
// folder, or whose entry script is not an "openclaw.mjs" in its tools folder, matches nothing.
bool is_recorded_start(const ProcessInfo& process, const GatewayStart& record);

// <home>/.openclaw/vantrix-gateway.log: what the last started gateway printed. It may name
// keys and tokens, so it is the user's alone (0600).
std::filesystem::path gateway_output_file(const std::filesystem::path& home);
// <home>/.openclaw/vantrix-gateway.pid: the GatewayStart record.
std::filesystem::path gateway_start_file(const std::filesystem::path& home);

// Creates <home>/.openclaw (0700) when it is missing, so the output can be written there.
bool ensure_openclaw_home(const std::filesystem::path& home);

// A fresh, empty output file for a gateway about to start, open for appending: it takes the
// place of whatever stood at the path (File::replace_privately), so a link, a named pipe or a
// hard link there is never written through, and it is 0600 whatever was there. The error is
// the cause, for the line that says the output is discarded.
std::expected<platform::File, std::string> open_gateway_output(const std::filesystem::path& home);

// The output file is kept below this size: a gateway runs for weeks and prints all the while.
inline constexpr std::uint64_t kGatewayOutputLimit = 4ull << 20;
// What a trim keeps: the newest part, from the start of a line.
inline constexpr std::uint64_t kGatewayOutputKept = 1ull << 20;

// Cuts the output file down to its newest `kept` bytes (from a line start) when it is over
// `limit`. The gateway writes with O_APPEND, so its next line follows the kept part; what it
// writes during the trim is carried over too. Only a regular file of the user's with no
// other name is touched, and one trim runs at a time (a second finds the file locked and
// leaves it). True when the file was cut.
bool trim_gateway_output(const std::filesystem::path& file, std::uint64_t limit = kGatewayOutputLimit,
                         std::uint64_t kept = kGatewayOutputKept);

// How often the output file's size is looked at while the program runs.
inline constexpr std::chrono::milliseconds kGatewayOutputCheckInterval{2000};

// Keeps `file` bounded while the program runs: one background thread looks at the size of the
// output file of the last gateway this program started (or read) every `interval` (the latest
// call's) and trims it when it is over its limit. A gateway outlives the program, so the file
// is also trimmed whenever the program reads it and replaced at each start.
void keep_gateway_output_bounded(const std::filesystem::path& file,
                                 std::chrono::milliseconds interval = kGatewayOutputCheckInterval);

// Writes the record (best effort: a start that cannot be recorded is still a start), 0600, in
// place of whatever stood at the path (a link there is replaced, never followed).
void record_gateway_start(const std::filesystem::path& home, const GatewayStart& start);
// The record, when there is a readable one: a regular file of the user's with no other name.
std::optional<GatewayStart> recorded_gateway_start(const std::filesystem::path& home);
// Removes the record when it names `pid`.
void forget_gateway_start(const std::filesystem::path& home, std::uint32_t pid);

// Applied to the output's tail, its lines freed of escape sequences, before they are shortened
// for a message (so a key at a line's end is never left half shown, nor one broken across lines).
using LineMask = std::function<std::string(std::string_view)>;

// The last `count` lines of the output file that are not blank, freed of escape sequences and
// passed through `mask` when one is given; nothing when it cannot be read. Only the file's tail
// is read (the partial line it starts in is left out), and only from a regular file of the
// user's with no other name; the file is trimmed first when it is over its limit.
std::vector<std::string> last_output_lines(const std::filesystem::path& file, std::size_t count = 10,
                                           const LineMask& mask = {});

// One process that listens on the gateway port.
struct PortOwner {
    std::uint32_t pid = 0;
    bool ours = false;   // this deployment's OpenClaw (is_deployment_process)
    bool known = false;  // the process table could tell what it is
    std::string label;   // its command line, for messages
};

// Whether the process belongs to this deployment: it or one of its ancestors (the real
// gateway's workers, a listener that a supervisor of ours started) is
//  - `started`, when given: a process the caller itself started a moment ago (never one read
//    from a record), matched by process id and start time;
//  - the start record of `home` (is_recorded_start), whatever the install-root record says;
//  - this deployment's OpenClaw by its command line or working folder (is_deployment_openclaw);
//  - a node renamed to OpenClaw's title that holds open or has mapped a file in one of the
//    deployment's package folders, or has a child whose own script lies there (the real
//    gateway's workers run scripts of its package).
//  - the main process of this deployment's systemd user service, while the service manager
//    runs it and the unit's ExecStart names this deployment's node and package
//    (gateway_service.hpp); a unit that points elsewhere ties nothing.
bool is_deployment_process(platform::ListenerTable& table, const ProcessInfo& process,
                           const std::filesystem::path& home, const GatewayStart* started = nullptr);

// The processes that listen on `port` (IPv4 or IPv6, the current user's), each told apart.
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
