#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Who listens on a local TCP port, and ending that process.
namespace vantrix::platform {

// One row of the TCP socket table (/proc/net/tcp, or tcp6).
struct TcpSocketRow {
    std::uint32_t local_address = 0;  // host byte order; 0 for an IPv6 row
    bool ipv6 = false;
    std::uint16_t local_port = 0;
    std::uint8_t state = 0;  // 0x0A: listening
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;
};

inline constexpr std::uint8_t kTcpListenState = 0x0A;

// Parses the text of /proc/net/tcp or /proc/net/tcp6; lines that do not parse are passed over.
std::vector<TcpSocketRow> parse_proc_net_tcp(std::string_view text);

// The inode of a descriptor link such as "socket:[12345]", else nothing.
std::optional<std::uint64_t> socket_inode_of_link(std::string_view link_target);

// What the process table says about one process.
struct ProcessDetails {
    std::uint32_t pid = 0;
    std::filesystem::path exe;      // the executable, links resolved ("" when unreadable)
    std::vector<std::string> args;  // the command line, the program's own name first
    std::filesystem::path cwd;      // the working folder ("" when unreadable)
    std::uint32_t ppid = 0;         // its parent
    std::uint32_t sid = 0;          // its session: the id of the session's first process
    // When it started, in clock ticks after boot: a process id used again later has another.
    std::uint64_t start_ticks = 0;
};

// The process `pid` as `proc_root` shows it; nothing when it is gone, has ended or its status
// cannot be read.
std::optional<ProcessDetails> read_process_details(const std::filesystem::path& proc_root, std::uint32_t pid);

// Every process of the current user but the program itself, as `proc_root` shows them.
std::vector<ProcessDetails> list_user_processes(const std::filesystem::path& proc_root = "/proc");

class ListenerTable {
public:
    virtual ~ListenerTable() = default;
    // The processes that own a listening TCP socket on `port` (IPv4, IPv6 or dual-stack), on
    // any local address, in table order; only sockets and processes of the current user are
    // looked at, and never the program itself. Nothing when the table cannot be read.
    virtual std::vector<std::uint32_t> listener_pids(std::uint16_t port) = 0;
    // Whether the process `pid` itself holds a listening TCP socket on `port`: the socket
    // table and that one process's descriptors are read, not every process's.
    virtual bool holds_listener(std::uint32_t pid, std::uint16_t port) {
        const auto pids = listener_pids(port);
        return pid != 0 && std::find(pids.begin(), pids.end(), pid) != pids.end();
    }
    // The ports on which the process `pid` itself holds a listening TCP socket (IPv4 or IPv6),
    // each once; nothing when it is gone, is not the current user's, or the table cannot tell.
    virtual std::vector<std::uint16_t> listening_ports(std::uint32_t pid) {
        (void)pid;
        return {};
    }
    // Asks the process to end (SIGTERM), waits a short grace for it and kills it (SIGKILL)
    // when it is still there. False when the process could not be signalled.
    virtual bool terminate(std::uint32_t pid) = 0;
    // What the process is (to tell OpenClaw from another program on the port); nothing when it
    // is gone or is not the current user's.
    virtual std::optional<ProcessDetails> describe(std::uint32_t pid) = 0;
    // Every process of the current user but the program itself (to find the descendants of
    // a process, or what runs from a folder).
    virtual std::vector<ProcessDetails> user_processes() = 0;
    // The files the process holds open or has mapped (its loaded modules), links resolved, at
    // most a bounded number; nothing when it is gone or is not the current user's. Tables that
    // cannot tell answer nothing.
    virtual std::vector<std::filesystem::path> held_files(std::uint32_t pid) {
        (void)pid;
        return {};
    }
    // The text of the process's control-group membership (/proc/<pid>/cgroup), which names the
    // service unit a service manager runs it in; nothing when it is gone, is not the current
    // user's, or the table cannot tell.
    virtual std::optional<std::string> cgroup(std::uint32_t pid) {
        (void)pid;
        return std::nullopt;
    }
};

// The program's own control-group membership text; nothing when it cannot be read.
std::optional<std::string> own_cgroup();

// The process that adopts the program's children once their parent has gone: the nearest
// child subreaper among the program's ancestors (a user service manager, for one), else the
// init process. Found once by a short-lived probe (a child whose own child reports its new
// parent) and then kept; nothing when the probe could not run.
std::optional<std::uint32_t> orphan_reaper();

// The table of this machine. `proc_root` is where the process table is read (tests pass a
// fixture folder); the grace is how long a process has to end before it is killed.
std::unique_ptr<ListenerTable> make_system_listener_table(std::filesystem::path proc_root = "/proc",
                                                          std::chrono::milliseconds grace = std::chrono::seconds(3));

// The files `pid` holds open (its descriptors that name a file) and the files it has mapped,
// as `proc_root` shows them, each once, at most `limit` of them.
std::vector<std::filesystem::path> read_held_files(const std::filesystem::path& proc_root, std::uint32_t pid,
                                                   std::size_t limit = 4096);

// The moment this machine booted, in nanoseconds since the Unix epoch: the wall clock less the
// boot clock (which the process table's start times count on, suspends included), both read at
// one moment. The kernel's own "btime" is whole seconds, up to a second early. The answer stays
// the same from call to call until the wall clock is set. Nothing when a clock cannot be read.
std::optional<std::int64_t> boot_epoch_ns();

// When a process that started `start_ticks` clock ticks after a boot at `boot_ns` began, in
// milliseconds since the Unix epoch. The table counts whole ticks, so this is up to one tick
// (10 ms here) before the process began, never after.
std::uint64_t start_time_epoch_ms(std::uint64_t start_ticks, std::int64_t boot_ns, std::uint64_t ticks_per_second);

// The same against this machine's boot moment; nothing when it cannot be read.
std::optional<std::uint64_t> start_time_epoch_ms(std::uint64_t start_ticks);

// Whether the process has ended (gone, or a zombie nobody has reaped yet).
bool process_has_ended(std::uint32_t pid);

}  // namespace vantrix::platform
