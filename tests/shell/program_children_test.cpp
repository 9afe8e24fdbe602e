// The real program under `--serve`, with the fake OpenClaw deployed in a temporary home: a
// version query that hangs holds up no other call, and the children the program waits for
// (and their own children) end with the program, whether a signal ends it gently or not.

#include "bridge/json.hpp"
#include "platform/listeners.hpp"
#include "support/fake_openclaw.hpp"
#include "support/machine_env.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

using namespace vantrix;
using namespace std::chrono_literals;
using bridge::Json;

namespace {

namespace fs = std::filesystem;

// How the program is started.
enum class HangUp { as_by_default, ignored };

// `vantrix --serve`, started by the test and ended by its pid; it cannot outlive the test.
class ServingProgram {
public:
    explicit ServingProgram(HangUp hang_up = HangUp::as_by_default) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Not what the test was started with (a background job ignores SIGINT and SIGHUP).
            for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
            // As `nohup` starts it.
            if (hang_up == HangUp::ignored) ::signal(SIGHUP, SIG_IGN);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::dup2(out[1], 1);
            ::execl(VANTRIX_PROGRAM, VANTRIX_PROGRAM, "--serve", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        address_ = first_line(out[0], 30s);
        ::close(out[0]);
        const auto port_at = address_.find("127.0.0.1:");
        const auto token_at = address_.find("token=");
        if (port_at == std::string::npos || token_at == std::string::npos) return;
        port_ = static_cast<std::uint16_t>(std::stoi(address_.substr(port_at + 10)));
        token_ = address_.substr(token_at + 6);
    }
    ~ServingProgram() { kill(); }
    ServingProgram(const ServingProgram&) = delete;
    ServingProgram& operator=(const ServingProgram&) = delete;

    bool serving() const { return port_ != 0; }
    // Ends the program at once, if it still runs.
    void kill() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
        }
    }
    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }

    // The call's answer frame, or a text saying why none came within `limit`.
    Json call(const std::string& name, const Json& args, std::chrono::seconds limit) const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(limit);
        auto r = c.Post(("/ipc/" + name).c_str(), httplib::Headers{{"X-Vantrix-Token", token_}}, args.dump(),
                        "application/json");
        if (!r) return Json("no answer");
        return Json::parse(r->body, nullptr, false);
    }

    // Sends `sig` and waits, bounded, until the program has ended.
    bool end_with(int sig) {
        if (reaped_) return true;
        ::kill(pid_, sig);
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return reaped_ = true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    static std::string first_line(int fd, std::chrono::milliseconds limit) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text.substr(0, text.find('\n'));
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string address_;
    std::string token_;
    std::uint16_t port_ = 0;
};

// A call to the program on a thread of its own, for calls that do not answer soon. However the
// case leaves its scope (an ASSERT_ returns early), the program is ended first, so the call
// returns, and the thread is joined.
class CallInBackground {
public:
    CallInBackground(ServingProgram& program, std::string name, Json args)
        : program_(program),
          thread_([this, name = std::move(name), args = std::move(args)] { (void)program_.call(name, args, 200s); }) {}
    ~CallInBackground() {
        program_.kill();
        thread_.join();
    }
    CallInBackground(const CallInBackground&) = delete;
    CallInBackground& operator=(const CallInBackground&) = delete;

private:
    ServingProgram& program_;
    std::thread thread_;
};

struct ProgramChildren : ::testing::Test {
    test::MachineEnv machine;
    fs::path pids_file = machine.root / "helper.json";
    test::ProcessReaper reaper;

    void SetUp() override {
        if (!test::system_node()) GTEST_FAIL() << "no node on PATH";
        test::install_fake_openclaw(machine.home);
        // The version query hangs, and leaves a helper of its own in its process group.
        machine.env.set("FAKE_OPENCLAW_VERSION_DELAY_MS", "120000");
        machine.env.set("FAKE_OPENCLAW_HELPER_PIDS", pids_file.string());
    }

    // The hung query's process and its helper, once the query runs.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> hung_query() {
        for (int i = 0; i < 600; ++i) {
            std::ifstream in(pids_file);
            const Json j = Json::parse(in, nullptr, false);
            if (j.is_object() && j.contains("pid") && j.contains("helper")) {
                const auto pid = j["pid"].get<std::uint32_t>(), helper = j["helper"].get<std::uint32_t>();
                reaper.add(pid);
                reaper.add(helper);
                return std::pair{pid, helper};
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    static bool ends_within(std::uint32_t pid, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!platform::process_has_ended(pid)) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
};

TEST_F(ProgramChildren, AHungVersionQueryHoldsUpNoOtherCall) {
    ServingProgram program;
    ASSERT_TRUE(program.serving()) << program.address();
    CallInBackground query(program, "check_dependency", Json{{"name", "openclaw"}});
    const auto hung = hung_query();
    ASSERT_TRUE(hung) << "the version query never ran";

    const auto started = std::chrono::steady_clock::now();
    const Json greeting = program.call("greet", Json{{"name", "A"}}, 20s);
    EXPECT_EQ(greeting, (Json{{"ok", "你好, A! 欢迎使用 OpenClaw!"}}));
    const auto status = program.call("check_gateway_status", Json::object(), 20s);
    EXPECT_TRUE(status.is_object() && status.contains("ok")) << status;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_FALSE(platform::process_has_ended(hung->first)) << "the query was to hang all the while";

    ASSERT_TRUE(program.end_with(SIGKILL));
}

TEST_F(ProgramChildren, EndWithTheProgramHoweverItEnds) {
    struct Case {
        int signal;
        // A helper that ignores SIGHUP is ended only by the program's own handling of the signal.
        bool helper_ignores_hup;
    } cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGHUP, true}, {SIGKILL, false}};
    for (const auto& [sig, ignores_hup] : cases) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove(pids_file);
        machine.env.set("FAKE_OPENCLAW_HELPER_IGNORES_HUP", ignores_hup ? "1" : "0");
        ServingProgram program;
        ASSERT_TRUE(program.serving()) << program.address();
        CallInBackground query(program, "check_dependency", Json{{"name", "openclaw"}});
        const auto hung = hung_query();
        ASSERT_TRUE(hung) << "the version query never ran";

        ASSERT_TRUE(program.end_with(sig));
        EXPECT_TRUE(ends_within(hung->first, 10s)) << "the program's child outlived it";
        EXPECT_TRUE(ends_within(hung->second, 10s)) << "the child's own child outlived the program";
    }
}

TEST_F(ProgramChildren, AProgramStartedWithHangUpIgnoredKeepsRunningAfterOne) {
    ServingProgram program(HangUp::ignored);
    ASSERT_TRUE(program.serving()) << program.address();
    ASSERT_EQ(::kill(program.pid(), SIGHUP), 0);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(program.call("greet", Json{{"name", "A"}}, 20s), (Json{{"ok", "你好, A! 欢迎使用 OpenClaw!"}}));
}

}  // namespace
