/*
 * Builds fake OpenClaw setups on top of the system's node and manages the processes and loopback
 * ports the tests use. install_fake_openclaw lays out a home's tools and package trees, linking
 * node and the copied entry script. install_fake_openclaw_command gives just a runnable command.
 * ProcessReaper kills the pids it collected when destroyed. start_other_program runs a node HTTP
 * server on a given port, and wait_for_port polls that port until it listens or stops.
 */
#include "support/fake_openclaw.hpp"

#include "deployment/install_tree.hpp"
#include "platform/environment.hpp"
#include "platform/listeners.hpp"
#include "platform/process.hpp"
#include "platform/tcp_probe.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vantrix::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path fake_openclaw_source() { return fs::path(VANTRIX_FAKE_OPENCLAW_DIR); }

// Looks up node on PATH. Links made later then point at the real binary, unless canonicalising
// fails, in which case the path as found is returned.
std::optional<fs::path> system_node() {
    auto found = platform::resolve_program("node", std::nullopt, platform::get_env_text("PATH"));
    if (!found) return std::nullopt;
    std::error_code ec;
    auto real = fs::canonical(*found, ec);
    return ec ? *found : real;
}

namespace {

void copy_package(const fs::path& to) {
    fs::create_directories(to / "dist");
    for (const char* name : {"openclaw.mjs", "package.json", "dist/index.js"})
        fs::copy_file(fake_openclaw_source() / name, to / name, fs::copy_options::overwrite_existing);
    // The entry script is made executable so the symlinks to it can be run directly as commands.
    fs::permissions(to / "openclaw.mjs", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace

FakeDeployment install_fake_openclaw(const fs::path& home) {
    const auto node = system_node();
    if (!node) throw std::runtime_error("no node on PATH for the fake OpenClaw");
    FakeDeployment d;
    d.node_dir = core::tree::tools_dir(home) / "node-v24.0.0-linux-x64" / "bin";
    fs::create_directories(d.node_dir);
    // node is linked into a bin directory, and the openclaw command is a second symlink in that
    // same directory, pointing at the entry script.
    fs::create_symlink(*node, d.node_dir / "node");
    copy_package(core::tree::package_dir(home));
    d.entry_script = core::tree::package_entry_script(home);
    d.command = d.node_dir / "openclaw";
    fs::create_symlink(d.entry_script, d.command);
    return d;
}

fs::path install_fake_openclaw_command(const fs::path& dir) {
    copy_package(dir / "fake-openclaw-package");
    fs::create_directories(dir);
    const auto command = dir / "openclaw";
    fs::create_symlink(dir / "fake-openclaw-package" / "openclaw.mjs", command);
    return command;
}

// Returns the number after the prefix on the first matching line that has one. For example, the
// prefix followed by "4321)" gives 4321. A matching line with no digits, or a number too large for
// uint32, is skipped, and later lines are still searched.
std::optional<std::uint32_t> started_gateway_pid(const std::vector<std::string>& lines) {
    constexpr std::string_view kPrefix = "Gateway 进程已在后台启动 (PID: ";
    for (const auto& line : lines) {
        if (!line.starts_with(kPrefix)) continue;
        std::uint32_t pid = 0;
        const char* begin = line.data() + kPrefix.size();
        auto [end, ec] = std::from_chars(begin, line.data() + line.size(), pid);
        if (ec == std::errc() && end != begin) return pid;
    }
    return std::nullopt;
}

void ProcessReaper::add_from_pid_file(const fs::path& file) {
    std::ifstream in(file);
    std::uint32_t pid = 0;
    // An unreadable file or a pid of 0 adds nothing.
    if (in >> pid && pid > 0) add(pid);
}

ProcessReaper::~ProcessReaper() {
    for (const auto pid : pids_) {
        // Pid 0 and the test's own pid are skipped, so the reaper never signals its own process.
        if (pid == 0 || pid == static_cast<std::uint32_t>(::getpid())) continue;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        // Waits up to 100 × 20 ms, which is 2 s per pid, for each killed process to end.
        for (int i = 0; i < 100 && !platform::process_has_ended(pid); ++i) std::this_thread::sleep_for(20ms);
    }
}

// Returns nullopt when node is missing, the start fails, or the port does not listen within 20 s.
// In that last case the started process is killed first.
std::optional<std::uint32_t> start_other_program(std::uint16_t port, std::chrono::milliseconds lifetime) {
    const auto node = system_node();
    if (!node) return std::nullopt;
    platform::Command cmd;
    cmd.program = node->string();
    const std::string script =
        "const [port, life] = process.argv.slice(1).map(Number);"
        "require('http').createServer((q, s) => s.end('other')).listen(port, '127.0.0.1');"
        "setTimeout(() => process.exit(0), life);";
    // The title is what the process table shows as its command line, as for the real gateway.
    cmd.args = {"--title=other-program", "-e", script, std::to_string(port), std::to_string(lifetime.count())};
    auto pid = platform::make_system_process_runner()->start_detached(cmd);
    if (!pid) return std::nullopt;
    if (!wait_for_port(port, true, 20s)) {
        ::kill(static_cast<pid_t>(*pid), SIGKILL);
        return std::nullopt;
    }
    return *pid;
}

// Binding port 0 on loopback lets the kernel choose a port. The socket is closed before returning,
// so the port is known to be free only at the moment of the call.
std::uint16_t free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Each probe waits up to 200 ms, with 25 ms between tries. The state is checked before the
// deadline, so even a zero limit runs one probe. It returns true as soon as the port's state
// matches `listening`.
bool wait_for_port(std::uint16_t port, bool listening, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (platform::tcp_connect_probe(platform::kLoopbackIpv4, port, 200ms) == listening) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(25ms);
    }
}

}  // namespace vantrix::test
