/*
 * Reads back the state the fake systemctl script keeps and points a test at it:
 * install_fake_systemctl gives the fake its own FAKE_SYSTEMCTL_DIR and puts the fake's folder
 * first on PATH, after which calls() and main_pid() read that folder's "calls" and "pid" files.
 */
#include "support/fake_systemctl.hpp"

#include "platform/environment.hpp"

#include <signal.h>

#include <charconv>
#include <fstream>

namespace vantrix::test {
namespace fs = std::filesystem;

std::vector<std::string> FakeSystemctl::calls() const {
    std::vector<std::string> out;
    std::ifstream in(state / "calls");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::optional<std::uint32_t> FakeSystemctl::main_pid() const {
    std::ifstream in(state / "pid");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    std::uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // Text that is not a number, a pid of 0, or a process that kill(pid, 0) cannot reach all count
    // as no main process.
    if (ec != std::errc() || pid == 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return std::nullopt;
    return pid;
}

FakeSystemctl install_fake_systemctl(ScopedEnv& env, const fs::path& root) {
    FakeSystemctl fake{root / "fake-systemctl"};
    fs::create_directories(fake.state);
    env.set("FAKE_SYSTEMCTL_DIR", fake.state.string());
    const auto path = platform::get_env_text("PATH").value_or("/usr/bin:/bin");
    env.set("PATH", std::string(VANTRIX_FAKE_SYSTEMCTL_DIR) + ":" + path);
    return fake;
}

}  // namespace vantrix::test
