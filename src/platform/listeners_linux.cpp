#include "platform/listeners.hpp"

#include "platform/files.hpp"
#include "platform/proc_text.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

namespace vantrix::platform {
namespace {

constexpr std::chrono::milliseconds kPollStep{50};
// The kernel marks the executable of a process whose file was removed.
constexpr std::string_view kDeletedMark = " (deleted)";

std::filesystem::path read_link(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(p, ec);
    if (ec) return {};
    std::string s = target.string();
    if (s.ends_with(kDeletedMark)) s.resize(s.size() - kDeletedMark.size());
    return s;
}

std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\0', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}
// How long a killed process may take to disappear before the answer is given anyway.
constexpr std::chrono::milliseconds kKillWait{1000};

std::optional<TcpSocketRow> parse_row(std::string_view line) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    const auto f = proc_text::fields(line);
    if (f.size() < 10) return std::nullopt;
    TcpSocketRow row;
    const auto colon = f[1].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto address = f[1].substr(0, colon);
    if (!proc_text::number(f[1].substr(colon + 1), row.local_port, 16)) return std::nullopt;
    // An IPv4 row's address is 8 hex digits, an IPv6 row's (/proc/net/tcp6) 32: only the first
    // is kept as a number; both name the port the same way.
    if (address.size() == 8) {
        std::uint32_t raw_addr = 0;
        if (!proc_text::number(address, raw_addr, 16)) return std::nullopt;
        // The kernel prints the address's bytes in memory order.
        row.local_address = __builtin_bswap32(raw_addr);
    } else if (address.size() == 32) {
        row.ipv6 = true;
    } else {
        return std::nullopt;
    }
    if (!proc_text::number(f[3], row.state, 16) || !proc_text::number(f[7], row.uid) ||
        !proc_text::number(f[9], row.inode))
        return std::nullopt;
    return row;
}

// A socket descriptor closed when it goes.
struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
};

// The listening TCP sockets of `family` (AF_INET or AF_INET6; a dual-stack socket is an IPv6
// one) on `port` owned by `uid`, as the kernel's socket diagnostics (NETLINK_SOCK_DIAG) list
// them; nothing when the kernel cannot be asked. Every message of the answer is read whole:
// each is peeked at for its size first, so a dump larger than any fixed buffer (hundreds of
// listening sockets) is never cut. Bounded in messages and in time.
// One listening socket: its inode and its port.
struct ListeningSocket {
    std::uint64_t inode = 0;
    std::uint16_t port = 0;
};

// `port` 0 lists every port.
std::optional<std::vector<ListeningSocket>> listening_sockets_by_diag(int family, std::uint16_t port, uid_t uid) {
    constexpr int kTcpListen = 10;
    constexpr int kMessageLimit = 100000;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    const Closer closer{fd};
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1U << kTcpListen;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    std::vector<ListeningSocket> inodes;
    std::vector<char> buffer(32768);
    for (int seen = 0; seen < kMessageLimit;) {
        // The size of the next datagram, without taking it.
        const ssize_t size = ::recv(fd, buffer.data(), 0, MSG_PEEK | MSG_TRUNC);
        if (size <= 0) return std::nullopt;
        if (static_cast<std::size_t>(size) > buffer.size()) buffer.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0 || got > size) return std::nullopt;
        // The messages one after the other, each aligned to 4 bytes (what the NLMSG_ macros do).
        const auto aligned = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
        const std::size_t header = aligned(sizeof(nlmsghdr));
        for (std::size_t at = 0; at + sizeof(nlmsghdr) <= static_cast<std::size_t>(got); ++seen) {
            nlmsghdr h{};
            std::memcpy(&h, buffer.data() + at, sizeof h);
            if (h.nlmsg_len < sizeof(nlmsghdr) || at + h.nlmsg_len > static_cast<std::size_t>(got)) break;
            if (h.nlmsg_type == NLMSG_DONE) return inodes;
            if (h.nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (h.nlmsg_type == SOCK_DIAG_BY_FAMILY && h.nlmsg_len >= header + sizeof(inet_diag_msg)) {
                inet_diag_msg row{};
                std::memcpy(&row, buffer.data() + at + header, sizeof row);
                const std::uint16_t local = ntohs(row.id.idiag_sport);
                if (row.idiag_state == kTcpListen && (port == 0 || local == port) && row.idiag_inode != 0 &&
                    row.idiag_uid == uid)
                    inodes.push_back({row.idiag_inode, local});
            }
            at += aligned(h.nlmsg_len);
        }
    }
    return std::nullopt;
}

// Both families asked; nothing when either cannot be (a kernel without IPv6 answers an empty
// list for it, not an error).
std::optional<std::vector<ListeningSocket>> listening_sockets_by_diag(std::uint16_t port) {
    const uid_t me = ::geteuid();
    auto v4 = listening_sockets_by_diag(AF_INET, port, me);
    if (!v4) return std::nullopt;
    if (auto v6 = listening_sockets_by_diag(AF_INET6, port, me)) v4->insert(v4->end(), v6->begin(), v6->end());
    return v4;
}

class LinuxListenerTable final : public ListenerTable {
public:
    LinuxListenerTable(std::filesystem::path proc_root, std::chrono::milliseconds grace)
        : proc_(std::move(proc_root)), grace_(grace) {}

    std::vector<std::uint32_t> listener_pids(std::uint16_t port) override {
        const auto inodes = listening_inodes(port);
        if (inodes.empty()) return {};
        return owners_of(inodes);
    }

    bool holds_listener(std::uint32_t pid, std::uint16_t port) override {
        if (pid == 0 || static_cast<pid_t>(pid) == ::getpid()) return false;
        const auto dir = proc_ / std::to_string(pid);
        struct stat st{};
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
        const auto inodes = listening_inodes(port);
        if (inodes.empty()) return false;
        std::error_code ec;
        for (std::filesystem::directory_iterator fd(dir / "fd", ec), end; !ec && fd != end; fd.increment(ec)) {
            std::error_code link_ec;
            const auto target = std::filesystem::read_symlink(fd->path(), link_ec);
            if (link_ec) continue;
            const auto inode = socket_inode_of_link(target.string());
            if (inode && std::find(inodes.begin(), inodes.end(), *inode) != inodes.end()) return true;
        }
        return false;
    }

    std::vector<std::uint16_t> listening_ports(std::uint32_t pid) override {
        if (pid == 0 || static_cast<pid_t>(pid) == ::getpid()) return {};
        const auto dir = proc_ / std::to_string(pid);
        struct stat st{};
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return {};
        std::vector<std::uint64_t> held;
        std::error_code ec;
        for (std::filesystem::directory_iterator fd(dir / "fd", ec), end; !ec && fd != end; fd.increment(ec)) {
            std::error_code link_ec;
            const auto target = std::filesystem::read_symlink(fd->path(), link_ec);
            if (link_ec) continue;
            if (const auto inode = socket_inode_of_link(target.string())) held.push_back(*inode);
        }
        if (held.empty()) return {};
        std::vector<std::uint16_t> ports;
        for (const auto& socket : listening_sockets(0))
            if (std::find(held.begin(), held.end(), socket.inode) != held.end() &&
                std::find(ports.begin(), ports.end(), socket.port) == ports.end())
                ports.push_back(socket.port);
        return ports;
    }

    bool terminate(std::uint32_t pid) override {
        if (pid == 0 || static_cast<pid_t>(pid) == ::getpid()) return false;
        if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return false;
        if (wait_for_end(pid, grace_)) return true;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        wait_for_end(pid, kKillWait);
        return true;
    }

    std::optional<ProcessDetails> describe(std::uint32_t pid) override {
        auto details = read_process_details(proc_, pid);
        if (!details) return std::nullopt;
        struct stat st{};
        if (::stat((proc_ / std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != ::geteuid()) return std::nullopt;
        return details;
    }

    std::vector<ProcessDetails> user_processes() override { return list_user_processes(proc_); }

    std::vector<std::filesystem::path> held_files(std::uint32_t pid) override {
        struct stat st{};
        if (::stat((proc_ / std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != ::geteuid()) return {};
        return read_held_files(proc_, pid);
    }

    std::optional<std::string> cgroup(std::uint32_t pid) override {
        struct stat st{};
        if (::stat((proc_ / std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != ::geteuid()) return std::nullopt;
        auto text = read_file(proc_ / std::to_string(pid) / "cgroup");
        if (!text) return std::nullopt;
        return std::move(*text);
    }

private:
    static bool wait_for_end(std::uint32_t pid, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (process_has_ended(pid)) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(kPollStep);
        }
    }

    // The listening sockets of the current user on `port` (IPv4, then IPv6), in table order: asked of the kernel's
    // socket diagnostics for the listening sockets alone (the text table lists every connection of the machine,
    // thousands on a busy one), from the text table when that cannot be asked or a fixture stands for the process
    // table.
    std::vector<std::uint64_t> listening_inodes(std::uint16_t port) const {
        std::vector<std::uint64_t> inodes;
        for (const auto& socket : listening_sockets(port)) inodes.push_back(socket.inode);
        return inodes;
    }

    // `port` 0: every port.
    std::vector<ListeningSocket> listening_sockets(std::uint16_t port) const {
        if (proc_ == "/proc")
            if (auto asked = listening_sockets_by_diag(port)) return std::move(*asked);
        std::vector<ListeningSocket> inodes;
        // A fixture's rows name made-up accounts: the processes' own owners decide (owners_of).
        for (const char* table : {"tcp", "tcp6"}) {
            auto text = read_file(proc_ / "net" / table);
            if (!text) continue;
            for (const auto& row : parse_proc_net_tcp(*text))
                if (row.state == kTcpListenState && (port == 0 || row.local_port == port) && row.inode != 0)
                    inodes.push_back({row.inode, row.local_port});
        }
        return inodes;
    }

    // Processes of the current user holding one of the sockets, in the order of the sockets.
    std::vector<std::uint32_t> owners_of(const std::vector<std::uint64_t>& inodes) {
        std::vector<std::pair<std::size_t, std::uint32_t>> found;  // socket index, pid
        const uid_t me = ::geteuid();
        const pid_t self = ::getpid();
        std::error_code ec;
        for (std::filesystem::directory_iterator it(proc_, ec), end; !ec && it != end; it.increment(ec)) {
            std::uint32_t pid = 0;
            const auto name = it->path().filename().string();
            if (!proc_text::number(std::string_view(name), pid) || pid == 0 || static_cast<pid_t>(pid) == self)
                continue;
            struct stat st{};
            if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
            std::error_code fd_ec;
            for (std::filesystem::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
                 fd.increment(fd_ec)) {
                std::error_code link_ec;
                const auto target = std::filesystem::read_symlink(fd->path(), link_ec);
                if (link_ec) continue;
                const auto inode = socket_inode_of_link(target.string());
                if (!inode) continue;
                for (std::size_t i = 0; i < inodes.size(); ++i)
                    if (inodes[i] == *inode) found.emplace_back(i, pid);
            }
        }
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::uint32_t> pids;
        for (const auto& [i, pid] : found)
            if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
        return pids;
    }

    std::filesystem::path proc_;
    std::chrono::milliseconds grace_;
};

}  // namespace

std::vector<TcpSocketRow> parse_proc_net_tcp(std::string_view text) {
    std::vector<TcpSocketRow> rows;
    proc_text::for_each_line(text, [&](std::string_view line) {
        if (auto row = parse_row(line)) rows.push_back(*row);
    });
    return rows;
}

std::optional<std::uint64_t> socket_inode_of_link(std::string_view link) {
    constexpr std::string_view prefix = "socket:[";
    if (!link.starts_with(prefix) || !link.ends_with("]")) return std::nullopt;
    std::uint64_t inode = 0;
    if (!proc_text::number(link.substr(prefix.size(), link.size() - prefix.size() - 1), inode)) return std::nullopt;
    return inode;
}

std::vector<std::filesystem::path> read_held_files(const std::filesystem::path& proc_root, std::uint32_t pid,
                                                   std::size_t limit) {
    std::vector<std::filesystem::path> out;
    // A process may map one file many times: the set keeps the look linear in what it reads.
    std::set<std::filesystem::path> seen_paths;
    auto add = [&](std::filesystem::path p) {
        if (p.empty() || !p.is_absolute() || out.size() >= limit) return;
        if (seen_paths.insert(p).second) out.push_back(std::move(p));
    };
    const auto dir = proc_root / std::to_string(pid);
    std::error_code ec;
    std::size_t seen = 0;
    // Sockets, pipes and anonymous files read as "socket:[n]", "pipe:[n]", "anon_inode:…": not absolute.
    for (std::filesystem::directory_iterator fd(dir / "fd", ec), end; !ec && fd != end && seen < limit;
         fd.increment(ec), ++seen)
        add(read_link(fd->path()));
    // "address perms offset dev inode path": the path is the sixth field and may hold blanks.
    if (auto maps = read_file(dir / "maps")) {
        proc_text::for_each_line(*maps, [&](std::string_view line) {
            const auto slash = line.find(" /");
            if (slash == std::string_view::npos) return;
            std::string path(line.substr(slash + 1));
            if (path.ends_with(kDeletedMark)) path.resize(path.size() - kDeletedMark.size());
            add(std::move(path));
        });
    }
    return out;
}

namespace {

std::int64_t clock_ns(clockid_t clock) {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return -1;
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The wall clock less the boot clock, from the tightest of a few readings of the wall clock
// around one of the boot clock (a thread may be preempted between two readings).
std::optional<std::int64_t> read_boot_epoch_ns() {
    std::optional<std::int64_t> best;
    std::int64_t best_gap = 0;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t before = clock_ns(CLOCK_REALTIME);
        const std::int64_t boot = clock_ns(CLOCK_BOOTTIME);
        const std::int64_t after = clock_ns(CLOCK_REALTIME);
        if (before < 0 || boot < 0 || after < before) continue;
        if (!best || after - before < best_gap) {
            best_gap = after - before;
            best = before + (after - before) / 2 - boot;
        }
    }
    return best;
}

}  // namespace

std::optional<std::int64_t> boot_epoch_ns() {
    // Two readings differ by a few hundred nanoseconds at most; a difference of a millisecond or
    // more means the wall clock was set meanwhile. Keeping the first reading otherwise gives the
    // same start time at every status check.
    static std::atomic<std::int64_t> kept{0};
    const auto fresh = read_boot_epoch_ns();
    if (!fresh) return std::nullopt;
    const std::int64_t old = kept.load();
    if (old != 0 && std::llabs(*fresh - old) < 1'000'000) return old;
    kept.store(*fresh);
    return fresh;
}

std::uint64_t start_time_epoch_ms(std::uint64_t start_ticks, std::int64_t boot_ns, std::uint64_t ticks_per_second) {
    constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
    const std::uint64_t since_boot_ns = start_ticks / ticks_per_second * kNsPerSecond +
                                        start_ticks % ticks_per_second * kNsPerSecond / ticks_per_second;
    const std::int64_t at_ns = boot_ns + static_cast<std::int64_t>(since_boot_ns);
    return at_ns <= 0 ? 0 : static_cast<std::uint64_t>(at_ns) / 1'000'000;
}

std::optional<std::uint64_t> start_time_epoch_ms(std::uint64_t start_ticks) {
    const long hz = ::sysconf(_SC_CLK_TCK);
    const auto boot = boot_epoch_ns();
    if (!boot || hz <= 0) return std::nullopt;
    return start_time_epoch_ms(start_ticks, *boot, static_cast<std::uint64_t>(hz));
}

bool process_has_ended(std::uint32_t pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    // A zombie still answers signals; its state letter in /proc/<pid>/stat says it has ended.
    auto stat = read_file(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
    if (!stat) return true;
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return false;
    const char state = (*stat)[close + 2];
    return state == 'Z' || state == 'X';
}

std::optional<ProcessDetails> read_process_details(const std::filesystem::path& proc_root, std::uint32_t pid) {
    const auto dir = proc_root / std::to_string(pid);
    auto stat = read_file(dir / "stat");
    if (!stat) return std::nullopt;
    // "pid (name) state ppid pgrp session ... starttime": the name may hold blanks and
    // parentheses, so the fields are counted from its last ")".
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    const auto f = proc_text::fields(std::string_view(*stat).substr(close + 1));
    // state is field 3 of the line; starttime is field 22.
    if (f.size() < 20 || f[0] == "Z" || f[0] == "X") return std::nullopt;
    ProcessDetails d;
    d.pid = pid;
    if (!proc_text::number(f[1], d.ppid) || !proc_text::number(f[3], d.sid) || !proc_text::number(f[19], d.start_ticks))
        return std::nullopt;
    d.exe = read_link(dir / "exe");
    d.cwd = read_link(dir / "cwd");
    if (auto cmdline = read_file(dir / "cmdline")) d.args = split_nul(*cmdline);
    return d;
}

std::vector<ProcessDetails> list_user_processes(const std::filesystem::path& proc_root) {
    std::vector<ProcessDetails> out;
    const uid_t me = ::geteuid();
    const auto self = static_cast<std::uint32_t>(::getpid());
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::uint32_t pid = 0;
        if (!proc_text::number(std::string_view(name), pid) || pid == 0 || pid == self) continue;
        struct stat st{};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
        if (auto info = read_process_details(proc_root, pid)) out.push_back(std::move(*info));
    }
    return out;
}

std::optional<std::string> own_cgroup() {
    auto text = read_file("/proc/self/cgroup");
    if (!text) return std::nullopt;
    return std::move(*text);
}

namespace {

// The probe of orphan_reaper(): a child that starts a grandchild and ends at once; the
// grandchild waits (bounded) until it has a new parent and writes that parent's id to a pipe.
// Between fork and _exit only async-signal-safe calls are made.
std::optional<std::uint32_t> probe_orphan_reaper() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(fds[0]);
        const pid_t middle = ::getpid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            const timespec step{0, 1000000};
            for (int i = 0; i < 2000 && ::getppid() == middle; ++i) ::nanosleep(&step, nullptr);
            const std::int32_t ids[2] = {static_cast<std::int32_t>(::getppid()), static_cast<std::int32_t>(::getpid())};
            (void)!::write(fds[1], ids, sizeof ids);
            ::_exit(0);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(fds[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::int32_t ids[2] = {0, 0};
    ssize_t got = 0;
    pollfd pfd{fds[0], POLLIN, 0};
    // The grandchild writes within milliseconds; a stalled one is not waited for long.
    if (::poll(&pfd, 1, 3000) == 1) {
        do got = ::read(fds[0], ids, sizeof ids);
        while (got < 0 && errno == EINTR);
    }
    ::close(fds[0]);
    if (got != static_cast<ssize_t>(sizeof ids) || ids[0] <= 0) return std::nullopt;
    // The program itself adopted it (it is a subreaper): it is reaped here.
    if (ids[0] == ::getpid())
        while (::waitpid(ids[1], nullptr, 0) < 0 && errno == EINTR) {
        }
    return static_cast<std::uint32_t>(ids[0]);
}

}  // namespace

std::optional<std::uint32_t> orphan_reaper() {
    static const std::optional<std::uint32_t> reaper = probe_orphan_reaper();
    return reaper;
}

std::unique_ptr<ListenerTable> make_system_listener_table(std::filesystem::path proc_root,
                                                          std::chrono::milliseconds grace) {
    return std::make_unique<LinuxListenerTable>(std::move(proc_root), grace);
}

}  // namespace vantrix::platform
