#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The scripted fake OpenClaw package (tests/support/fake_openclaw, switches in its README),
// installed where the program looks for a deployment, and the bookkeeping of the gateways
// tests start with it.
namespace vantrix::test {

// The fake package's source folder.
std::filesystem::path fake_openclaw_source();

// The first "node" on the test's PATH, resolved; nothing when there is none.
std::optional<std::filesystem::path> system_node();

struct FakeDeployment {
    std::filesystem::path node_dir;      // <home>/bhvopenclaw/tools/node-v24.0.0-linux-x64/bin
    std::filesystem::path entry_script;  // <home>/bhvopenclaw/tools/openclaw/package/openclaw.mjs
    std::filesystem::path command;       // node_dir/openclaw, npm's link of the command line
};

// Installs the fake as a deployment under `home`: a portable Node.js folder whose bin/node links
// to the system's node, the fake package as tools/openclaw/package, and the command link in the
// node folder. Requires system_node().
FakeDeployment install_fake_openclaw(const std::filesystem::path& home);

// Puts the fake as an "openclaw" command in `dir` (for a PATH of the test's choosing).
std::filesystem::path install_fake_openclaw_command(const std::filesystem::path& dir);

// The process id of "Gateway 进程已在后台启动 (PID: N)，等待就绪..." among log lines.
std::optional<std::uint32_t> started_gateway_pid(const std::vector<std::string>& lines);

// Ends the processes it is given when it goes out of scope (SIGKILL, then a bounded wait
// until each is gone), so no gateway outlives its test.
class ProcessReaper {
public:
    ProcessReaper() = default;
    ~ProcessReaper();
    ProcessReaper(const ProcessReaper&) = delete;
    ProcessReaper& operator=(const ProcessReaper&) = delete;
    void add(std::uint32_t pid) { pids_.push_back(pid); }
    void add_from_pid_file(const std::filesystem::path& file);

private:
    std::vector<std::uint32_t> pids_;
};

// An unrelated program listening on 127.0.0.1:port: the system's node running a small HTTP
// server that is not OpenClaw (its process title, the command line the process table shows, is
// "other-program"), ending by itself after
// `lifetime`. Answers its process id once the port accepts connections; nothing when it could
// not be started or never listened. The caller stops it by its pid.
std::optional<std::uint32_t> start_other_program(std::uint16_t port,
                                                 std::chrono::milliseconds lifetime = std::chrono::seconds(60));

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

// Waits, bounded by `limit`, until a TCP connection to 127.0.0.1:port is accepted (or, with
// `listening` false, refused). Answers whether that state was reached.
bool wait_for_port(std::uint16_t port, bool listening, std::chrono::milliseconds limit);

}  // namespace vantrix::test
