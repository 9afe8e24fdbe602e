#pragma once

#include "platform/facilities.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Fakes of the platform facilities for tests where the real one is out of reach.
namespace vantrix::test {

// Figures as the test sets them.
class FakeSystemInfo : public platform::SystemInfo {
public:
    std::optional<std::vector<platform::CpuTimes>> before, after;  // two processor samples
    std::optional<platform::MemoryInfo> mem;
    std::vector<platform::Volume> volumes;
    std::optional<platform::Volume> root;

    std::optional<std::vector<platform::CpuTimes>> processor_times() override {
        std::lock_guard lock(mutex_);
        return (calls_++ % 2 == 0) ? before : after;
    }
    std::optional<platform::MemoryInfo> memory() override { return mem; }
    std::vector<platform::Volume> fixed_volumes() override { return volumes; }
    std::optional<platform::Volume> system_volume() override { return root; }

private:
    std::mutex mutex_;
    int calls_ = 0;
};

// Records what it was asked to open; fails with `error` when that is set.
class FakeOpener : public platform::Opener {
public:
    std::optional<std::string> error;
    std::vector<std::string> opened;
    std::expected<void, std::string> open(const std::string& target) override {
        if (error) return std::unexpected(*error);
        opened.push_back(target);
        return {};
    }
};

// A temporary folder and a program path (or the failure to find it) of the test's choosing.
class FakePaths : public platform::SystemPaths {
public:
    std::filesystem::path temp;
    std::expected<std::filesystem::path, std::string> program = std::filesystem::path("/opt/vantrix/vantrix");
    std::filesystem::path temp_dir() override { return temp; }
    std::expected<std::filesystem::path, std::string> program_path() override { return program; }
};

// Listeners by port; remembers whom it was asked to end. A pid in `refuse` cannot be ended;
// `details` says what a pid is (a pid not there is one the table cannot describe).
class FakeListenerTable : public platform::ListenerTable {
public:
    std::map<std::uint16_t, std::vector<std::uint32_t>> by_port;
    std::vector<std::uint32_t> refuse;
    std::vector<std::uint32_t> terminated;
    std::map<std::uint32_t, platform::ProcessDetails> details;
    std::optional<platform::ProcessDetails> describe(std::uint32_t pid) override {
        auto it = details.find(pid);
        if (it == details.end()) return std::nullopt;
        return it->second;
    }
    // Makes `pid` the OpenClaw of the deployment under `home`: its node in the tools folder
    // running the package's entry script.
    void deployment_node(std::uint32_t pid, const std::filesystem::path& home) {
        const auto node = home / "bhvopenclaw/tools/node-v24.0.0-linux-x64/bin/node";
        details[pid] = {pid,
                        node,
                        {node.string(), "--disable-warning=ExperimentalWarning",
                         (home / "bhvopenclaw/tools/openclaw/package/openclaw.mjs").string(), "gateway"},
                        {},
                        1,
                        pid,
                        1};
    }
    // Makes `pid` a program that is not OpenClaw.
    void other_program(std::uint32_t pid, std::string command) {
        details[pid] = {pid, "/usr/bin/python3", {std::move(command)}, {}, 1, pid, 1};
    }
    std::vector<std::uint32_t> listener_pids(std::uint16_t port) override {
        auto it = by_port.find(port);
        return it == by_port.end() ? std::vector<std::uint32_t>{} : it->second;
    }
    bool terminate(std::uint32_t pid) override {
        if (std::find(refuse.begin(), refuse.end(), pid) != refuse.end()) return false;
        terminated.push_back(pid);
        return true;
    }
    // The machine's own list: what the test started shows there.
    std::vector<platform::ProcessDetails> user_processes() override { return platform::list_user_processes(); }
};

// Records every command; runs answer the queued outputs in order (an empty output when none
// is queued), starts answer increasing process ids.
class FakeProcessRunner : public platform::ProcessRunner {
public:
    struct Call {
        enum class Kind { run, detached, plain } kind;
        platform::Command command;
    };
    std::deque<std::expected<platform::RunOutput, std::string>> outputs;
    std::optional<std::string> start_error;

    std::expected<platform::RunOutput, std::string> run(const platform::Command& cmd,
                                                        const platform::RunOptions&) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({Call::Kind::run, cmd});
        if (outputs.empty()) {
            platform::RunOutput ok;
            ok.exit_code = 0;
            return ok;
        }
        auto out = std::move(outputs.front());
        outputs.pop_front();
        return out;
    }
    std::expected<std::uint32_t, std::string> start_detached(const platform::Command& cmd) override {
        return record_start(Call::Kind::detached, cmd);
    }
    std::expected<std::uint32_t, std::string> start(const platform::Command& cmd) override {
        return record_start(Call::Kind::plain, cmd);
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::expected<std::uint32_t, std::string> record_start(Call::Kind kind, const platform::Command& cmd) {
        std::lock_guard lock(mutex_);
        calls_.push_back({kind, cmd});
        if (start_error) return std::unexpected(*start_error);
        return next_pid_++;
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::uint32_t next_pid_ = 40000;
};

// The system's runner with every bound of a run divided by `factor`, so a test sees a hung child
// ended by the bounds the program itself chose, in a fraction of their time.
class ScaledBoundsRunner : public platform::ProcessRunner {
public:
    explicit ScaledBoundsRunner(int factor) : factor_(factor) {}
    std::expected<platform::RunOutput, std::string> run(const platform::Command& cmd,
                                                        const platform::RunOptions& options) override {
        const auto total = options.timeout / factor_;
        return real_->run(cmd, options.idle_timeout
                                   ? platform::RunOptions::until_stalled(*options.idle_timeout / factor_, total)
                                   : platform::RunOptions::within(total));
    }
    std::expected<std::uint32_t, std::string> start_detached(const platform::Command& cmd) override {
        return real_->start_detached(cmd);
    }
    std::expected<std::uint32_t, std::string> start(const platform::Command& cmd) override { return real_->start(cmd); }

private:
    int factor_;
    std::shared_ptr<platform::ProcessRunner> real_ = platform::make_system_process_runner();
};

}  // namespace vantrix::test
