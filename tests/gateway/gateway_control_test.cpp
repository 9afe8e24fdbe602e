// start_gateway, stop_gateway and restart_gateway with the fake OpenClaw's gateway (a real
// detached node process listening on 127.0.0.1) and short, recorded waits.

#include "base/path_text.hpp"
#include "commands/cli_gateway.hpp"
#include "deployment/gateway_process.hpp"
#include "deployment/install_root.hpp"
#include "deployment/process_scan.hpp"
#include "gateway_fixture.hpp"
#include "platform/files.hpp"
#include "platform/listeners.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "support/gateway_servers.hpp"
#include "support/machine_fakes.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

using namespace vantrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using commands::cli::GatewayWaits;

namespace {

constexpr char kEsc = '\x1B';

struct GatewayFixture : test::FakeOpenClawFixture {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> slept;
    GatewayWaits waits;
    std::uint16_t port = 0;

    void SetUp() override {
        FakeOpenClawFixture::SetUp();
        if (IsSkipped()) return;
        waits.first_probe_delay = 20ms;
        waits.probe_interval = 50ms;
        waits.readiness_probes = 200;  // 10 s at most for node to start the fake gateway
        waits.after_kill = 5ms;
        waits.restart_pause = 7ms;
        // The watch keeps its own length: a gateway the program started has no supervisor, so
        // a stop of it never watches (the recorded sleeps show it).
        waits.sleep = [this](std::chrono::milliseconds d) {
            {
                std::lock_guard lock(mutex);
                slept.push_back(d);
            }
            std::this_thread::sleep_for(d);
        };
        port = test::free_loopback_port();
        configure_port(port);
    }
    void configure_port(std::uint16_t p) { write_config(fmt::format(R"({{"gateway":{{"port":{}}}}})", p)); }

    bridge::CommandResult start(const std::string& program = "openclaw") {
        auto r = commands::cli::start_gateway_with(tc.ctx, program, waits);
        if (auto pid = test::started_gateway_pid(tc.sink.log_lines())) reaper.add(*pid);
        reaper.add_from_pid_file(core::tree::openclaw_home(machine.home) / fmt::format("fake-gateway-{}.pid", port));
        return r;
    }
    bridge::CommandResult stop(const std::string& program = "openclaw") {
        return commands::cli::stop_gateway_with(tc.ctx, program, waits);
    }
    // The deployment's gateway as an earlier run of the program started it, with its record.
    std::optional<std::uint32_t> start_recorded_gateway() {
        platform::Command cmd;
        cmd.program = (fake.node_dir / "node").string();
        cmd.args = {"--disable-warning=ExperimentalWarning", fake.entry_script.string(), "gateway",
                    "--allow-unconfigured"};
        auto pid = platform::make_system_process_runner()->start_detached(cmd);
        if (!pid) return std::nullopt;
        reaper.add(*pid);
        // The record is written once the process shows what it runs, as the program's own start
        // knows it: a stop that looked earlier would find a process that is not yet node.
        std::optional<platform::ProcessDetails> shown;
        for (int i = 0; i < 500; ++i) {
            shown = platform::read_process_details("/proc", *pid);
            if (shown && shown->start_ticks != 0 && core::node_script(*shown) == fake.entry_script) break;
            shown.reset();
            std::this_thread::sleep_for(10ms);
        }
        if (!shown) return std::nullopt;
        core::record_gateway_start(machine.home, {*pid, shown->start_ticks, fs::canonical(cmd.program),
                                                  fake.entry_script, core::tree::tools_dir(machine.home)});
        return *pid;
    }
    // A supervisor of the test's, as a service manager is: it starts the gateway, and after each
    // end starts it again once told (SIGUSR2), `starts` times in all; with `leaves` it ends once
    // its last gateway has ended, as a wrapper script does. Told, not timed: how soon a busy
    // machine lets it start node plays no part in what a stop's watch sees.
    std::optional<std::uint32_t> start_supervisor(int starts, bool leaves) {
        const fs::path script = machine.root / "supervisor.js";
        test::write_text(script, R"(
const { spawn } = require("node:child_process");
const [node, entry, starts, leaves] = process.argv.slice(2);
let started = 0, running = false, told = false;
function start() {
  started++;
  running = true;
  told = false;
  spawn(node, [entry, "gateway", "--allow-unconfigured"], { stdio: "ignore" }).on("exit", () => {
    running = false;
    if (started >= Number(starts)) { if (leaves === "1") process.exit(0); return; }
    if (told) start();
  });
}
process.on("SIGUSR2", () => {
  told = true;
  if (!running && started < Number(starts)) start();
});
start();
setTimeout(() => process.exit(0), 60000);
)");
        platform::Command cmd;
        cmd.program = test::system_node()->string();
        cmd.args = {script.string(), (fake.node_dir / "node").string(), fake.entry_script.string(),
                    std::to_string(starts), leaves ? "1" : "0"};
        const auto sup = platform::make_system_process_runner()->start_detached(cmd);
        if (!sup) return std::nullopt;
        reaper.add(*sup);
        if (!test::wait_for_port(port, true, 30s)) return std::nullopt;
        return *sup;
    }
    // What a supervisor does during a stop's watch, brought about at one of the watch's looks
    // (a sleep of its interval) and awaited before that look, so that the look sees it.
    enum class SupervisorStep { starts_again, ends, nothing };
    // The waits' sleep, `scale` times the wall's pace, with `step` taken at the watch's look
    // number `look` (from 1) of supervisor `sup`.
    void at_watch_look(std::uint32_t sup, int look, SupervisorStep step, int scale = 1) {
        slept.clear();
        waits.sleep = [this, sup, look, step, scale, looks = 0](std::chrono::milliseconds d) mutable {
            {
                std::lock_guard lock(mutex);
                slept.push_back(d);
            }
            std::this_thread::sleep_for(d / scale);
            if (d != waits.stop_watch_interval || ++looks != look) return;
            if (step == SupervisorStep::starts_again) {
                ::kill(static_cast<pid_t>(sup), SIGUSR2);
                EXPECT_TRUE(test::wait_for_port(port, true, 30s)) << "the supervisor did not start the gateway again";
            } else if (step == SupervisorStep::ends) {
                bool ended = false;
                for (int i = 0; i < 3000 && !(ended = platform::process_has_ended(sup)); ++i)
                    std::this_thread::sleep_for(10ms);
                EXPECT_TRUE(ended) << "the supervisor did not end with its gateway";
            }
        };
    }
    // Ends a supervisor of the test's and every gateway it started, also one it started a
    // moment ago that does not listen yet: stopped first, so it starts nothing more meanwhile.
    void end_supervisor(std::uint32_t sup) {
        ::kill(static_cast<pid_t>(sup), SIGSTOP);
        for (const auto& p : platform::list_user_processes())
            if (p.ppid == sup) {
                reaper.add(p.pid);
                ::kill(static_cast<pid_t>(p.pid), SIGKILL);
            }
        ::kill(static_cast<pid_t>(sup), SIGKILL);
        for (int i = 0; i < 100 && !platform::process_has_ended(sup); ++i) std::this_thread::sleep_for(20ms);
    }
    std::vector<std::string> lines() const { return tc.sink.log_lines(); }
    bool has_line(const std::string& line) const {
        const auto l = lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
};

TEST_F(GatewayFixture, StartRunsTheDeploymentDetachedAndWaitsForItsPort) {
    // With a deployment found, the given program plays no part.
    const auto r = start((machine.root / "other-openclaw").string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, true);
    const auto l = lines();
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[0], "正在启动 OpenClaw Gateway...");
    EXPECT_EQ(l[1], "正在直接启动 Gateway 进程...");
    const auto pid = test::started_gateway_pid(l);
    ASSERT_TRUE(pid);
    EXPECT_EQ(l[2], fmt::format("Gateway 进程已在后台启动 (PID: {})，等待就绪...", *pid));
    EXPECT_EQ(l.back(), "Gateway 启动成功，服务运行中 ✅");
    EXPECT_EQ(slept.front(), 20ms);

    const auto runs = openclaw_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"gateway", "--allow-unconfigured"}));
    EXPECT_EQ(call("check_gateway_status")->at("running"), true);
}

// A start that never listens is ended at the limit, so nothing comes up later; a gateway
// that ignores SIGTERM is killed.
TEST_F(GatewayFixture, AStartThatNeverListensIsEndedAtTheLimit) {
    machine.env.set("FAKE_OPENCLAW_GATEWAY_LISTEN_DELAY_MS", "60000");
    machine.env.set("FAKE_OPENCLAW_GATEWAY_IGNORE_TERM", "1");
    waits.readiness_probes = 5;
    const auto r = start();
    ASSERT_FALSE(r);
    const auto l = lines();
    const auto pid = test::started_gateway_pid(l);
    ASSERT_TRUE(pid);
    EXPECT_EQ(r.error(), fmt::format("Gateway 启动失败: 等待 0 秒后服务仍未就绪，已终止启动的 Gateway 进程 (PID: {})，"
                                     "请检查日志或运行 openclaw doctor",
                                     *pid));
    EXPECT_EQ(l.back(), r.error());
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(has_line(fmt::format("Gateway 还未就绪，等待中... (第 {} 次检测)", n))) << n;
    EXPECT_FALSE(has_line("Gateway 还未就绪，等待中... (第 5 次检测)"));
    EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{20ms, 50ms, 50ms, 50ms, 50ms}));
    EXPECT_TRUE(platform::process_has_ended(*pid));
    EXPECT_FALSE(fs::exists(core::gateway_start_file(machine.home)));
}

// A gateway that accepts connections before it answers HTTP is not running yet: the start
// waits for its answer, so the status check that follows sees it running.
TEST_F(GatewayFixture, AStartWaitsUntilTheGatewayAnswers) {
    machine.env.set("FAKE_OPENCLAW_GATEWAY_SILENT_MS", "1500");
    waits.answer_timeout = 200ms;
    const auto r = start();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(has_line("Gateway 还未就绪，等待中... (第 1 次检测)"));
    EXPECT_EQ(lines().back(), "Gateway 启动成功，服务运行中 ✅");
    EXPECT_EQ(call("check_gateway_status")->at("running"), true);

    // Started again while it already answers: no second process, the answer at once.
    const auto before = openclaw_runs().size();
    ASSERT_TRUE(start());
    EXPECT_EQ(openclaw_runs().size(), before);
}

// One that listens and never answers is no success: it is ended at the limit.
TEST_F(GatewayFixture, AGatewayThatListensButNeverAnswersIsEndedAtTheLimit) {
    machine.env.set("FAKE_OPENCLAW_GATEWAY_SILENT_MS", "600000");
    waits.answer_timeout = 100ms;
    waits.probe_interval = 200ms;
    waits.readiness_probes = 60;  // 12 s: room for node to start the fake on a loaded machine
    const auto r = start();
    ASSERT_FALSE(r);
    const auto pid = test::started_gateway_pid(lines());
    ASSERT_TRUE(pid);
    EXPECT_TRUE(r.error().starts_with("Gateway 启动失败: 等待 12 秒后服务仍未就绪，已终止启动的 Gateway 进程"))
        << r.error();
    EXPECT_NE(r.error().find(fmt::format("listening on ws://127.0.0.1:{}", port)), std::string::npos) << r.error();
    // The probes that waited for an answer count towards the limit: the pauses make up the rest.
    std::chrono::milliseconds paused{};
    for (auto d : slept) paused += d;
    EXPECT_LT(paused, 20ms + 59 * 200ms);
    EXPECT_TRUE(platform::process_has_ended(*pid));
    EXPECT_TRUE(test::wait_for_port(port, false, 5s));
}

// OpenClaw says why it stopped in its own output only: a start whose process ends fails at the
// first look, and its last lines are in the answer and the log.
TEST_F(GatewayFixture, AStartWhoseProcessEndsFailsAtOnceWithItsLastLines) {
    machine.env.set("FAKE_OPENCLAW_GATEWAY_EXIT", "1");
    machine.env.set("FAKE_OPENCLAW_GATEWAY_STDOUT", "\x1B[36m[gateway]\x1B[39m loading configuration…\n\n");
    machine.env.set("FAKE_OPENCLAW_GATEWAY_STDERR",
                    "Refusing to bind gateway to loopback without auth (gateway.auth.token is not set).\n");
    const auto r = start();
    ASSERT_FALSE(r);
    const auto pid = test::started_gateway_pid(lines());
    ASSERT_TRUE(pid);
    EXPECT_EQ(r.error(),
              fmt::format("Gateway 启动失败: Gateway 进程已退出 (PID: {})\n"
                          "Gateway 输出的最后几行:\n"
                          "[gateway] loading configuration…\n"
                          "Refusing to bind gateway to loopback without auth (gateway.auth.token is not set).",
                          *pid));
    EXPECT_EQ(lines().back(), r.error());
}

// What the gateway prints may hold the gateway token and the API keys of the configuration:
// the lines in the answer and in the log mask them.
TEST_F(GatewayFixture, AFailedStartsLastLinesMaskTheConfigurationsSecrets) {
    write_config(fmt::format(R"({{"gateway":{{"port":{},"auth":{{"mode":"token","token":"tok-0123456789abcdef"}}}},
        "models":{{"providers":{{"p":{{"apiKey":"sk-live-98765"}}}}}}}})",
                             port));
    machine.env.set("FAKE_OPENCLAW_GATEWAY_EXIT", "1");
    machine.env.set("FAKE_OPENCLAW_GATEWAY_STDOUT", "connecting with token tok-0123456789abcdef\n");
    machine.env.set("FAKE_OPENCLAW_GATEWAY_STDERR", "provider p refused key sk-live-98765\n");
    const auto r = start();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with("Gateway 输出的最后几行:\nconnecting with token ***\nprovider p refused key ***"))
        << r.error();
    for (const auto& l : lines()) {
        EXPECT_EQ(l.find("tok-0123456789abcdef"), std::string::npos) << l;
        EXPECT_EQ(l.find("sk-live-98765"), std::string::npos) << l;
    }
}

// A named pipe or a link at the output's path neither holds the start up nor receives the
// gateway's output; a folder there leaves the output discarded, and the start says so.
TEST_F(GatewayFixture, TheOutputFileNeverGoesThroughWhatStoodAtItsPath) {
    const auto output = core::gateway_output_file(machine.home);
    const auto victim = machine.root / "victim.txt";
    test::write_text(victim, "mine\n");
    const auto listening_line = fmt::format("listening on ws://127.0.0.1:{}", port);

    ASSERT_EQ(::mkfifo(output.c_str(), 0644), 0);
    auto r = start();
    ASSERT_TRUE(r) << r.error();
    struct stat st{};
    ASSERT_EQ(::lstat(output.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(core::last_output_lines(output), std::vector<std::string>{listening_line});
    ASSERT_TRUE(stop());

    fs::remove(output);
    fs::create_symlink(victim, output);
    r = start();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(core::last_output_lines(output), std::vector<std::string>{listening_line});
    ASSERT_TRUE(stop());
    std::ifstream in(victim);
    std::string mine;
    std::getline(in, mine);
    EXPECT_EQ(mine, "mine");
    EXPECT_EQ(fs::file_size(victim), 5u);

    fs::remove(output);
    fs::create_directory(output);
    r = start();
    ASSERT_TRUE(r) << r.error();
    const auto l = lines();
    EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const std::string& line) {
        return line.starts_with("⚠️ 无法安全地打开 Gateway 输出文件，本次启动的输出将被丢弃: ");
    }));
    EXPECT_TRUE(fs::is_directory(output));
}

// The start's wait must cover the newer OpenClaw on a busy machine: 50 to 70 s until it
// listened on two loaded cores.
TEST(GatewayWaitsDefault, TheStartWaitCoversASlowMachine) {
    const auto& w = commands::cli::default_gateway_waits();
    EXPECT_GE(commands::cli::start_limit(w), 100s);
    EXPECT_LE(commands::cli::start_limit(w), 180s);
    EXPECT_EQ(w.first_probe_delay, 2s);
    EXPECT_EQ(w.probe_interval, 3s);
}

// Another program on the port: the start says so at once and names it; nothing is ended.
TEST_F(GatewayFixture, AnotherProgramOnThePortIsNamedAndNeverASuccess) {
    const auto other = test::start_other_program(port);
    ASSERT_TRUE(other);
    reaper.add(*other);
    const auto r = start();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(fmt::format("Gateway 启动失败: 端口 {} 已被其他程序占用: ", port))) << r.error();
    EXPECT_NE(r.error().find("other-program"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(fmt::format("(PID {})", *other)), std::string::npos) << r.error();
    EXPECT_TRUE(openclaw_runs().empty());

    // A restart leaves it running too, and says so.
    const auto again = commands::cli::restart_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_FALSE(again);
    const auto logged = lines();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& l) {
        return l.starts_with(fmt::format("⚠️ 端口 {} 上的 ", port)) && l.ends_with(" 不是本部署的 OpenClaw，未终止它");
    }));
    EXPECT_FALSE(platform::process_has_ended(*other));
    EXPECT_TRUE(openclaw_runs().empty());
}

// A program that takes the port while the gateway is still starting: the gateway gives up on
// "port in use", and the start names the port and the program.
TEST_F(GatewayFixture, APortTakenDuringTheStartIsNamedWithTheGatewaysOutput) {
    machine.env.set("FAKE_OPENCLAW_GATEWAY_LISTEN_DELAY_MS", "8000");
    waits.readiness_probes = 600;
    std::optional<std::uint32_t> other;
    std::thread taker([&] {
        for (int i = 0; i < 1000 && !fs::exists(core::gateway_start_file(machine.home)); ++i)
            std::this_thread::sleep_for(10ms);
        other = test::start_other_program(port);
    });
    const auto r = start();
    taker.join();
    ASSERT_TRUE(other);
    reaper.add(*other);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(fmt::format("Gateway 启动失败: 端口 {} 已被其他程序占用: ", port))) << r.error();
    EXPECT_NE(r.error().find("Gateway failed to listen on 127.0.0.1:"), std::string::npos) << r.error();
    EXPECT_FALSE(platform::process_has_ended(*other));
}

TEST_F(GatewayFixture, WithoutADeploymentTheCommandIsStartedThroughThePath) {
    fs::remove_all(core::tree::tools_dir(machine.home));
    const auto bin = machine.root / "bin";
    test::install_fake_openclaw_command(bin);
    machine.env.set("PATH", bin.string() + ":" + platform::get_env("PATH").value_or(""));
    const auto r = start();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(has_line("未找到 openclaw 部署，尝试通过 PATH 启动..."));
    EXPECT_TRUE(has_line("Gateway 进程已在后台启动，等待就绪..."));
    EXPECT_EQ(lines().back(), "Gateway 启动成功，服务运行中 ✅");
}

TEST_F(GatewayFixture, StartFailuresAreReported) {
    fs::remove_all(core::tree::tools_dir(machine.home));
    auto r = start((machine.root / "no-such-openclaw").string());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("直接启动 Gateway 失败: ")) << r.error();
    EXPECT_EQ(lines().back(), r.error());

    // A node that cannot be run.
    test::write_text(core::tree::tools_dir(machine.home) / "node-v1" / "bin" / "node", "not a program");
    test::write_text(core::tree::package_entry_script(machine.home), "");
    r = start();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("直接启动 Gateway 失败: ")) << r.error();
    EXPECT_TRUE(slept.empty());
}

// Node.js reads every path as UTF-8 text: under a home folder whose path is not, OpenClaw looks
// in another folder. A start is refused before anything runs, in the program's own words.
TEST_F(GatewayFixture, AHomeThatIsNotUtf8IsRefusedBeforeAnythingRuns) {
    const fs::path odd = machine.root / std::string("home-\xff");
    fs::create_directories(odd);
    machine.env.set("HOME", odd.string());
    tc.settings.default_gateway_port = port;
    const std::string refused =
        fmt::format("Gateway 启动失败: 主目录 {} 不是有效的 UTF-8 路径，Node.js 无法使用它", core::path_text(odd));
    EXPECT_EQ(core::path_text(odd), (machine.root / "home-\uFFFD").string());
    for (const char* command : {"start_gateway", "restart_gateway"}) {
        const auto r = call(command, {{"openclawBin", nullptr}});
        ASSERT_FALSE(r) << command;
        EXPECT_EQ(r.error(), refused) << command;
        EXPECT_EQ(lines().back(), refused) << command;
    }
    for (const auto& e : tc.sink.events()) EXPECT_EQ(e.payload.find("json.exception"), std::string::npos) << e.payload;
    EXPECT_FALSE(test::started_gateway_pid(lines()));
    EXPECT_FALSE(fs::exists(core::gateway_start_file(odd)));
}

TEST_F(GatewayFixture, StopWithNothingListeningEndsNothing) {
    auto listeners = std::make_shared<test::FakeListenerTable>();
    tc.platform.listeners = listeners;
    const auto r = call("stop_gateway", {{"openclawBin", nullptr}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(lines(), (std::vector<std::string>{"正在停止 OpenClaw Gateway...", "Gateway 已停止 ✅"}));
    EXPECT_TRUE(listeners->terminated.empty());
    EXPECT_TRUE(openclaw_runs().empty());
}

TEST_F(GatewayFixture, StopEndsTheGatewayThroughItsPort) {
    ASSERT_TRUE(start());
    const auto pid = *test::started_gateway_pid(lines());
    slept.clear();
    test::RecordingSink sink;
    bridge::Context ctx{sink, tc.runtime, tc.settings, tc.platform};
    const auto r = commands::cli::stop_gateway_with(ctx, "openclaw", waits);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(sink.log_lines(), (std::vector<std::string>{"正在停止 OpenClaw Gateway...", "正在终止 Gateway 进程...",
                                                          "Gateway 已停止 ✅"}));
    EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{5ms});
    EXPECT_TRUE(test::wait_for_port(port, false, 1s));
    for (int i = 0; i < 500 && !platform::process_has_ended(pid); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(platform::process_has_ended(pid));
    EXPECT_EQ(openclaw_runs().size(), 1u);  // the start only: `gateway stop` was not needed
}

// A supervisor (a process that starts the gateway and may start it again, as a service manager
// does) is read before the gateway is ended; the stop then watches it: it says stopped only
// when the supervisor ends without bringing the gateway back, and otherwise names it, also
// when it brings the gateway back at the watch's last look or not at all within it.
TEST_F(GatewayFixture, AStopOfASupervisedGatewayWatchesItsSupervisor) {
    waits.stop_watch = 3000ms;
    waits.stop_watch_interval = 100ms;
    constexpr int kLooks = 30;
    struct Case {
        const char* name;
        int starts;
        bool leaves;
        int look;  // the look at which the supervisor's step comes
        SupervisorStep step;
        const char* answer;  // the error's beginning; empty for a success
    };
    const Case cases[] = {
        {"comes back at once", 5, false, 1, SupervisorStep::starts_again,
         "Gateway 停止失败: Gateway 结束后又被重新启动 ("},
        {"comes back at the last look", 5, false, kLooks, SupervisorStep::starts_again,
         "Gateway 停止失败: Gateway 结束后又被重新启动 ("},
        // The gateway stayed gone for the whole watch: a success, the supervisor named in a warning.
        {"stays and may still start it", 1, false, 1, SupervisorStep::nothing, ""},
        {"ends with its gateway", 1, true, 1, SupervisorStep::ends, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sup = start_supervisor(c.starts, c.leaves);
        ASSERT_TRUE(sup);
        at_watch_look(*sup, c.look, c.step);
        test::RecordingSink sink;
        bridge::Context ctx{sink, tc.runtime, tc.settings, tc.platform};
        const auto r = commands::cli::stop_gateway_with(ctx, "openclaw", waits);
        const auto l = sink.log_lines();
        const auto looks = std::count(slept.begin(), slept.end(), waits.stop_watch_interval);
        if (std::string_view(c.answer).empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(l.back(), "Gateway 已停止 ✅");
            const bool warned = std::any_of(l.begin(), l.end(), [&](const std::string& line) {
                return line.starts_with("⚠️ Gateway 已结束且未再启动；启动它的 ") &&
                       line.find(fmt::format("(PID {})", *sup)) != std::string::npos;
            });
            EXPECT_EQ(warned, !c.leaves);
            EXPECT_FALSE(test::wait_for_port(port, true, 500ms));
        } else {
            ASSERT_FALSE(r) << ::testing::PrintToString(l);
            EXPECT_TRUE(r.error().starts_with(c.answer)) << r.error();
            // The supervisor is named by its process id and command line.
            EXPECT_NE(r.error().find((machine.root / "supervisor.js").string()), std::string::npos) << r.error();
            EXPECT_NE(r.error().find(fmt::format("(PID {})", *sup)), std::string::npos) << r.error();
            EXPECT_EQ(std::count(l.begin(), l.end(), "Gateway 已停止 ✅"), 0);
        }
        // What comes back is seen at the look it comes; one that stays is watched to the end.
        EXPECT_EQ(looks, c.step == SupervisorStep::nothing ? kLooks : c.look);
        end_supervisor(*sup);
        ASSERT_TRUE(test::wait_for_port(port, false, 10s));
    }
}

// The watch's length and looks are the default ones, counted through the waits' sleep (the
// test's clock, which here runs ten times faster than the wall): a supervisor that brings the
// gateway back within them is seen, and one that ends with its gateway ends the watch early.
TEST_F(GatewayFixture, TheDefaultWatchRunsOnTheWaitsClock) {
    const auto defaults = commands::cli::default_gateway_waits();
    waits.stop_watch = defaults.stop_watch;
    waits.stop_watch_interval = defaults.stop_watch_interval;
    const int all_looks = static_cast<int>(defaults.stop_watch / defaults.stop_watch_interval);
    for (const bool again : {true, false}) {
        SCOPED_TRACE(again);
        const auto sup = start_supervisor(again ? 3 : 1, true);
        ASSERT_TRUE(sup);
        // Back at the last of the default looks, or gone at the first.
        const int look = again ? all_looks : 1;
        at_watch_look(*sup, look, again ? SupervisorStep::starts_again : SupervisorStep::ends, 10);
        const auto r = stop();
        EXPECT_EQ(std::count(slept.begin(), slept.end(), defaults.stop_watch_interval), look);
        if (again) {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with("Gateway 停止失败: Gateway 结束后又被重新启动 (")) << r.error();
        } else {
            ASSERT_TRUE(r) << r.error();
        }
        end_supervisor(*sup);
        ASSERT_TRUE(test::wait_for_port(port, false, 10s));
    }
}

// A listener that runs in a service unit other than this deployment's is kept up by that
// unit's manager: the stop names the unit and ends nothing, whatever the unit's restart delay.
TEST_F(GatewayFixture, AGatewayInAnotherServiceUnitIsNamedAndNotEnded) {
    struct UnitTable : test::FakeListenerTable {
        std::map<std::uint32_t, std::string> groups;
        std::optional<std::string> cgroup(std::uint32_t pid) override {
            const auto it = groups.find(pid);
            return it == groups.end() ? std::nullopt : std::optional<std::string>(it->second);
        }
    };
    auto listener = test::LoopbackServer::answering(200);
    configure_port(listener->port());
    auto listeners = std::make_shared<UnitTable>();
    listeners->by_port[listener->port()] = {4242};
    listeners->deployment_node(4242, machine.home);
    listeners->groups[4242] = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/my-gateway.service\n";
    tc.platform.listeners = listeners;
    const auto r = stop();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Gateway 停止失败: Gateway (PID 4242) 运行在服务 my-gateway.service 中，结束它后服务管理器会重新启动它，"
              "未终止它。请先停止并禁用该服务（systemctl --user disable --now my-gateway.service），再停止 Gateway");
    EXPECT_TRUE(listeners->terminated.empty());
    EXPECT_TRUE(openclaw_runs().empty());
    // In a session's scope it is ended as any gateway of ours.
    listeners->groups[4242] = "0::/user.slice/user-1000.slice/session-2.scope\n";
    (void)stop();
    EXPECT_EQ(listeners->terminated, std::vector<std::uint32_t>{4242});
}

TEST(GatewayCgroup, TheServiceUnitIsTheInnermostGroupWhenItIsAService) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/openclaw-gateway.service\n",
         "openclaw-gateway.service"},
        {"0::/system.slice/supervisor.service\n", "supervisor.service"},
        // The user's own manager, a session, a scope: nothing that restarts a gateway.
        {"0::/user.slice/user-1000.slice/user@1000.service\n", std::nullopt},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-vantrix-42.scope\n", std::nullopt},
        {"0::/\n", std::nullopt},
        // The hybrid layout: systemd's own named hierarchy, not a controller's.
        {"12:memory:/docker/abc.service\n1:name=systemd:/user.slice/user-1000.slice/user@1000.service/x.service\n"
         "0::/\n",
         std::nullopt},
        {"12:memory:/docker/abc.service\n1:name=systemd:/user.slice/user@1000.service/app.slice/x.service\n",
         "x.service"},
        {"", std::nullopt},
        {"garbage", std::nullopt},
    };
    for (const auto& [text, unit] : cases) EXPECT_EQ(commands::cli::service_unit_of_cgroup(text), unit) << text;
}

// When ending the port's listener does not free the port, OpenClaw's own `gateway stop` decides.
struct StuckListenerFixture : GatewayFixture {
    std::unique_ptr<test::LoopbackServer> listener;
    std::shared_ptr<test::FakeListenerTable> listeners = std::make_shared<test::FakeListenerTable>();
    void SetUp() override {
        GatewayFixture::SetUp();
        if (IsSkipped()) return;
        listener = test::LoopbackServer::answering(200);
        port = listener->port();
        configure_port(port);
        listeners->by_port[port] = {4242};
        listeners->refuse = {4242};
        listeners->deployment_node(4242, machine.home);
        tc.platform.listeners = listeners;
    }
};

// OpenClaw refuses an unforced `gateway stop` from a shell that is not interactive, so the last
// resort forces it, through the deployment's own command line whatever program was given.
TEST_F(StuckListenerFixture, AFailingCliStopIsTheAnswer) {
    machine.env.set("FAKE_OPENCLAW_STOP_PRIVATE_HOME", "1");
    const auto r = stop((machine.root / "other-openclaw").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Gateway 停止失败: [openclaw] The CLI command failed.\n[openclaw] Reason: service management skipped: "
              "non-default state dir or config path. Rerun with HOME set to the OS account home, without "
              "OPENCLAW_HOME, and with OPENCLAW_STATE_DIR and OPENCLAW_CONFIG_PATH either unset or pointing at the "
              "canonical paths for that account home and profile to stop the gateway.");
    const auto l = lines();
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l[1], "正在终止 Gateway 进程...");
    EXPECT_EQ(l[2], "直接终止失败，尝试通过 CLI 停止...");
    EXPECT_EQ(l.back(), r.error());
    EXPECT_EQ(openclaw_runs().at(0), (std::vector<std::string>{"gateway", "stop", "--force"}));
}

// A listener that the process table cannot name (another user's) may be anything: it is left
// alone, no `gateway stop` runs, and the stop is no success.
TEST_F(StuckListenerFixture, AListenerNoOneCanNameIsNoSuccess) {
    listeners->by_port[port] = {4444};
    const auto r = stop();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("Gateway 停止失败: 端口 {} 仍在监听，无法识别占用它的进程", port));
    EXPECT_TRUE(listeners->terminated.empty());
    EXPECT_TRUE(openclaw_runs().empty());
}

// Only our own listener is ended, also when another program shares the port with it.
TEST_F(StuckListenerFixture, OnlyOurListenerIsEndedBesideAnotherProgram) {
    listeners->by_port[port] = {4343, 4242};
    listeners->other_program(4343, "python3 -m http.server");
    listeners->refuse.clear();
    (void)stop();
    EXPECT_EQ(listeners->terminated, std::vector<std::uint32_t>{4242});
    EXPECT_TRUE(has_line(
        fmt::format("⚠️ 端口 {} 上的 python3 -m http.server (PID 4343) 不是本部署的 OpenClaw，未终止它", port)));
    listeners->terminated.clear();
    ASSERT_TRUE(call("update_gateway_port", {{"port", test::free_loopback_port()}}));
    EXPECT_EQ(listeners->terminated, std::vector<std::uint32_t>{4242});
}

// A zero exit proves nothing while a listener of ours is there again (a supervisor brought the
// gateway back): the port and its owners decide, as after the program's own ending.
TEST_F(StuckListenerFixture, AZeroExitWhileOurGatewayStillListensIsNoSuccess) {
    machine.env.set("FAKE_OPENCLAW_STOP_EXIT", "0");
    machine.env.set("FAKE_OPENCLAW_STOP_STDOUT", std::string("  one  \n\n") + kEsc + "[32m two " + kEsc + "[0m\n");
    machine.env.set("FAKE_OPENCLAW_STOP_STDERR", "\tthree\n");
    const auto r = stop();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("Gateway 停止失败: 端口 {} 上仍有本部署的 Gateway 在运行 (PID 4242)", port));
    const auto l = lines();
    EXPECT_EQ(std::vector<std::string>(l.begin() + 3, l.end()),
              (std::vector<std::string>{"one", "two", "three", r.error()}));
}

// A forced stop that does not end is ended at its limit, its whole process group with it.
TEST_F(StuckListenerFixture, AForcedStopThatHangsIsEndedAtItsLimit) {
    machine.env.set("FAKE_OPENCLAW_STOP_DELAY_MS", "60000");
    // Long enough for node to start and write its call record on a busy machine.
    waits.forced_stop_limit = 5000ms;
    const auto r = stop();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Gateway 停止失败: openclaw gateway stop --force 在 5 秒内未结束，已终止它");
    EXPECT_EQ(lines().back(), r.error());
    std::ifstream in(calls);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const auto pid = nlohmann::json::parse(line).at("pid").get<std::uint32_t>();
    for (int i = 0; i < 500 && !platform::process_has_ended(pid); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(platform::process_has_ended(pid));
}

TEST_F(StuckListenerFixture, AnEmptyFailureHasNothingAfterTheLabel) {
    machine.env.set("FAKE_OPENCLAW_STOP_EXIT", "3");
    machine.env.set("FAKE_OPENCLAW_STOP_STDOUT", "");
    machine.env.set("FAKE_OPENCLAW_STOP_STDERR", "");
    const auto r = stop();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Gateway 停止失败: ");
}

TEST_F(StuckListenerFixture, ACliStopThatCannotRunIsNotLogged) {
    fs::remove_all(core::tree::tools_dir(machine.home));
    machine.env.set("PATH", (machine.root / "empty-bin").string());
    const auto r = stop();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("无法执行 gateway stop: ")) << r.error();
    EXPECT_EQ(lines().back(), "直接终止失败，尝试通过 CLI 停止...");
}

// Once the forced stop has run and no listener of ours is left, the stop is done, whatever
// the command line's exit status said.
TEST_F(GatewayFixture, AForcedStopAfterWhichTheGatewayIsGoneIsASuccess) {
    for (const auto& [exit_code, last] : {std::pair{"1", "Gateway 未在运行 ✅"}, std::pair{"0", "Gateway 已停止 ✅"}}) {
        ASSERT_TRUE(start());
        auto listeners = std::make_shared<test::FakeListenerTable>();  // ending by port does nothing here
        listeners->by_port[port] = {4242};
        listeners->refuse = {4242};
        listeners->deployment_node(4242, machine.home);
        const auto real = tc.platform.listeners;
        tc.platform.listeners = listeners;
        // An installed service: its stop ends the gateway, and may report a failure all the same.
        machine.env.set("FAKE_OPENCLAW_STOP_SERVICE", "1");
        machine.env.set("FAKE_OPENCLAW_STOP_EXIT", exit_code);
        const auto r = stop();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(lines().back(), last);
        tc.platform.listeners = real;
        machine.env.unset("FAKE_OPENCLAW_STOP_SERVICE");
        machine.env.unset("FAKE_OPENCLAW_STOP_EXIT");
    }
}

TEST_F(GatewayFixture, RestartStopsPausesAndStarts) {
    ASSERT_TRUE(start());
    const auto first = *test::started_gateway_pid(lines());
    test::RecordingSink sink;
    bridge::Context ctx{sink, tc.runtime, tc.settings, tc.platform};
    slept.clear();
    const auto r = commands::cli::restart_gateway_with(ctx, "openclaw", waits);
    const auto second = test::started_gateway_pid(sink.log_lines());
    if (second) reaper.add(*second);
    ASSERT_TRUE(r) << r.error();
    const auto l = sink.log_lines();
    EXPECT_EQ(l.front(), "正在重启 OpenClaw Gateway...");
    EXPECT_EQ(l[1], "正在停止 OpenClaw Gateway...");
    EXPECT_EQ(l.back(), "Gateway 启动成功，服务运行中 ✅");
    ASSERT_GE(slept.size(), 3u);
    EXPECT_EQ(slept[0], 5ms);  // after the kill
    EXPECT_EQ(slept[1], 7ms);  // the restart's pause
    ASSERT_TRUE(second);
    EXPECT_NE(*second, first);
    EXPECT_TRUE(platform::process_has_ended(first));
}

// The start still follows a stop that failed, but the old gateway that still answers is no
// restart: the answer says it was not stopped.
TEST_F(GatewayFixture, ARestartWhoseOldGatewayStillAnswersIsNoSuccess) {
    // A gateway of the deployment that neither its ending nor `gateway stop` ends.
    auto listener = test::LoopbackServer::answering(200);
    configure_port(listener->port());
    auto listeners = std::make_shared<test::FakeListenerTable>();
    listeners->by_port[listener->port()] = {4242};
    listeners->refuse = {4242};
    listeners->deployment_node(4242, machine.home);
    tc.platform.listeners = listeners;
    const auto r = commands::cli::restart_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("Gateway 重启失败: 原来的 Gateway 进程 (PID: 4242) 未能停止，仍在端口 {} 上运行",
                                     listener->port()));
    EXPECT_TRUE(has_line("直接终止失败，尝试通过 CLI 停止..."));
    EXPECT_TRUE(has_line("正在启动 OpenClaw Gateway..."));
    EXPECT_FALSE(has_line("Gateway 启动成功，服务运行中 ✅"));
}

// A gateway of ours that holds the port and does not answer is hung: a start (and a restart)
// ends it and starts a new one; one younger than the hung limit may still be starting and is
// waited for instead.
TEST_F(GatewayFixture, AStartEndsAHungGatewayOfOursAndStartsItAgain) {
    waits.answer_timeout = 300ms;
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart);
        machine.env.set("FAKE_OPENCLAW_GATEWAY_SILENT_MS", "600000");
        const auto hung = start_recorded_gateway();
        ASSERT_TRUE(hung);
        ASSERT_TRUE(test::wait_for_port(port, true, 15s));
        machine.env.unset("FAKE_OPENCLAW_GATEWAY_SILENT_MS");
        waits.hung_after = 0ms;
        waits.hung_rule = {0ms, 1};  // one miss is enough here
        test::RecordingSink sink;
        bridge::Context ctx{sink, tc.runtime, tc.settings, tc.platform};
        const auto r = restart ? commands::cli::restart_gateway_with(ctx, "openclaw", waits)
                               : commands::cli::start_gateway_with(ctx, "openclaw", waits);
        const auto fresh = test::started_gateway_pid(sink.log_lines());
        if (fresh) reaper.add(*fresh);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(fresh);
        EXPECT_NE(*fresh, *hung);
        EXPECT_TRUE(platform::process_has_ended(*hung));
        EXPECT_EQ(call("check_gateway_status")->at("running"), true);
        ASSERT_TRUE(stop());
    }
    // Younger than the limit, or old enough but with one missed answer only (the program's own
    // rule: repeated misses over 30 s): waited for, not ended (it never answers, so the wait fails).
    struct Young {
        const char* name;
        std::chrono::milliseconds hung_after;
    };
    for (const auto c : {Young{"younger than the limit", 600000ms}, Young{"one miss only", 0ms}}) {
        SCOPED_TRACE(c.name);
        machine.env.set("FAKE_OPENCLAW_GATEWAY_SILENT_MS", "600000");
        const auto young = start_recorded_gateway();
        ASSERT_TRUE(young);
        ASSERT_TRUE(test::wait_for_port(port, true, 15s));
        waits.hung_after = c.hung_after;
        waits.hung_rule = core::HungRule{};
        waits.readiness_probes = 3;
        test::RecordingSink sink;
        bridge::Context ctx{sink, tc.runtime, tc.settings, tc.platform};
        EXPECT_FALSE(commands::cli::start_gateway_with(ctx, "openclaw", waits));
        const auto l = sink.log_lines();
        EXPECT_NE(std::find(l.begin(), l.end(), fmt::format("Gateway 已在运行 (PID: {})", *young)), l.end());
        EXPECT_FALSE(platform::process_has_ended(*young));
        ASSERT_TRUE(stop());
    }
}

// A gateway that an earlier run of the program started and recorded, still starting (no port
// yet): a stop ends it by its record, so nothing comes up later.
TEST_F(GatewayFixture, StopEndsARecordedGatewayThatIsStillStarting) {
    machine.env.set("FAKE_OPENCLAW_GATEWAY_LISTEN_DELAY_MS", "60000");
    const auto pid = start_recorded_gateway();
    ASSERT_TRUE(pid);
    const auto r = stop();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(lines(), (std::vector<std::string>{"正在停止 OpenClaw Gateway...",
                                                 fmt::format("正在终止启动中的 Gateway 进程 (PID: {})...", *pid),
                                                 "Gateway 已停止 ✅"}));
    EXPECT_TRUE(platform::process_has_ended(*pid));
    EXPECT_FALSE(fs::exists(core::gateway_start_file(machine.home)));
}

// A start in progress is not cut short by a stop sent meanwhile: the stop waits for it.
TEST_F(GatewayFixture, AStopSentDuringAStartWaitsForIt) {
    machine.env.set("FAKE_OPENCLAW_GATEWAY_LISTEN_DELAY_MS", "60000");
    waits.readiness_probes = 8;
    test::RecordingSink stop_sink;
    bridge::Context stop_ctx{stop_sink, tc.runtime, tc.settings, tc.platform};
    bridge::CommandResult stopped = bridge::Json(nullptr);
    std::thread stopping;
    std::atomic<bool> sent{false};
    waits.sleep = [&](std::chrono::milliseconds d) {
        if (!sent.exchange(true))
            stopping = std::thread([&] { stopped = commands::cli::stop_gateway_with(stop_ctx, "openclaw", waits); });
        std::this_thread::sleep_for(d);
    };
    const auto r = start();
    stopping.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Gateway 启动失败: 等待 0 秒后服务仍未就绪")) << r.error();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stop_sink.log_lines(), (std::vector<std::string>{"正在停止 OpenClaw Gateway...", "Gateway 已停止 ✅"}));
}

TEST_F(GatewayFixture, StopLeavesAnotherProgramRunningAndSaysSo) {
    const auto other = test::start_other_program(port);
    ASSERT_TRUE(other);
    reaper.add(*other);
    const auto r = stop();
    ASSERT_TRUE(r) << r.error();
    const auto l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_TRUE(l[1].starts_with(fmt::format("⚠️ 端口 {} 上的 ", port))) << l[1];
    EXPECT_NE(l[1].find(fmt::format("other-program (PID {})", *other)), std::string::npos) << l[1];
    EXPECT_EQ(l[2], "Gateway 未在运行 ✅");
    EXPECT_FALSE(platform::process_has_ended(*other));
    EXPECT_TRUE(openclaw_runs().empty());  // no `gateway stop` for a program that is not OpenClaw
}

// A running gateway does not move to a new port: changing the port ends it on the old one, and
// the restart that the page runs next brings it up on the new one.
TEST_F(GatewayFixture, APortChangeNeverLeavesTheOldGatewayRunning) {
    ASSERT_TRUE(start());
    const auto old_pid = *test::started_gateway_pid(lines());
    const auto next = test::free_loopback_port();
    ASSERT_TRUE(call("update_gateway_port", {{"port", next}}));
    EXPECT_TRUE(test::wait_for_port(port, false, 2s));
    EXPECT_EQ(config()["gateway"]["port"], next);

    test::RecordingSink sink;
    bridge::Context ctx{sink, tc.runtime, tc.settings, tc.platform};
    const auto old_port = port;
    port = next;
    const auto r = commands::cli::restart_gateway_with(ctx, "openclaw", waits);
    if (auto pid = test::started_gateway_pid(sink.log_lines())) reaper.add(*pid);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(test::wait_for_port(next, true, 1s));
    EXPECT_TRUE(test::wait_for_port(old_port, false, 1s));
    EXPECT_TRUE(platform::process_has_ended(old_pid));
}

TEST_F(GatewayFixture, OnboardingOntoAnotherPortEndsTheGatewayOnTheOldOne) {
    ASSERT_TRUE(start());
    const auto next = test::free_loopback_port();
    const auto r = call("run_onboard", {{"authChoice", "skip"}, {"port", next}, {"installDaemon", false}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(test::wait_for_port(port, false, 2s));
    EXPECT_TRUE(has_line(fmt::format("网关端口已变更，已停止旧端口 {} 上的 Gateway", port)));
    EXPECT_EQ(config()["gateway"]["port"], next);
}

TEST_F(GatewayFixture, APortChangeLeavesAnotherProgramOnTheOldPort) {
    const auto other = test::start_other_program(port);
    ASSERT_TRUE(other);
    reaper.add(*other);
    ASSERT_TRUE(call("update_gateway_port", {{"port", test::free_loopback_port()}}));
    EXPECT_FALSE(platform::process_has_ended(*other));
    const auto logged = lines();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& l) {
        return l.starts_with(fmt::format("⚠️ 端口 {} 上的 ", port)) && l.find("other-program") != std::string::npos;
    }));
}

// Without a port in the configuration the gateway runs on the default port, and that is where
// a port change ends it (the default is the settings' value, a free port here).
TEST_F(GatewayFixture, AConfigurationWithoutAPortActsOnTheDefaultPort) {
    ASSERT_TRUE(start());
    const auto pid = *test::started_gateway_pid(lines());
    tc.settings.default_gateway_port = port;
    write_config(R"({"gateway":{"mode":"local"}})");  // the running gateway stays on its port
    EXPECT_EQ(*call("get_config_gateway_port"), port);
    ASSERT_TRUE(call("update_gateway_port", {{"port", test::free_loopback_port()}}));
    EXPECT_TRUE(test::wait_for_port(port, false, 2s));
    EXPECT_TRUE(platform::process_has_ended(pid));
}

TEST_F(GatewayFixture, AnUnchangedPortLeavesTheGatewayAlone) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(call("update_gateway_port", {{"port", port}}));
    EXPECT_TRUE(test::wait_for_port(port, true, 200ms));
}

// ---- what counts as this deployment's gateway --------------------------------------------

std::uint64_t start_ticks_of(std::uint32_t pid) {
    const auto d = platform::read_process_details("/proc", pid);
    return d ? d->start_ticks : 0;
}

// A plain process of the user's, in the home folder.
std::optional<std::uint32_t> start_in_home(const fs::path& home, std::string program, std::vector<std::string> args) {
    platform::Command cmd;
    cmd.program = std::move(program);
    cmd.args = std::move(args);
    cmd.working_dir = home;
    auto pid = platform::make_system_process_runner()->start_detached(cmd);
    if (!pid) return std::nullopt;
    return *pid;
}

// The start record names a process of the user's with its true start time (or this
// deployment's OpenClaw under another start time): stop, port change and restart leave it
// running and drop the record.
TEST_F(GatewayFixture, ARecordOfAnotherProcessIsDroppedAndItKeepsRunning) {
    // Another deployment below the home folder, its gateway on a port of its own.
    const auto other_home = machine.home / "projects" / "other";
    test::install_fake_openclaw(other_home);
    const auto other_port = test::free_loopback_port();
    test::write_text(core::tree::config_file(other_home), fmt::format(R"({{"gateway":{{"port":{}}}}})", other_port));
    struct Case {
        std::string name;
        std::function<std::optional<std::uint32_t>()> start;
        bool true_ticks = true;
    };
    const auto node = test::system_node()->string();
    const std::vector<Case> cases = {
        {"sleep", [&] { return start_in_home(machine.home, "sleep", {"120"}); }},
        {"server on the port", [&] { return test::start_other_program(port); }},
        {"another deployment's gateway",
         [&] {
             platform::Command cmd;
             cmd.program = (core::tree::tools_dir(other_home) / "node-v24.0.0-linux-x64/bin/node").string();
             cmd.args = {"--disable-warning=ExperimentalWarning", core::tree::package_entry_script(other_home).string(),
                         "gateway"};
             cmd.set_env("HOME", other_home.string());
             auto pid = platform::make_system_process_runner()->start_detached(cmd);
             if (!pid || !test::wait_for_port(other_port, true, 20s)) return std::optional<std::uint32_t>{};
             return std::optional<std::uint32_t>{*pid};
         }},
        // This deployment's own command line, but not the process the record names.
        {"a later OpenClaw under the recorded id",
         [&] {
             platform::Command cmd;
             cmd.program = (fake.node_dir / "node").string();
             cmd.args = {fake.entry_script.string(), "--version"};
             cmd.set_env("FAKE_OPENCLAW_VERSION_DELAY_MS", "60000");
             auto pid = platform::make_system_process_runner()->start_detached(cmd);
             return pid ? std::optional<std::uint32_t>{*pid} : std::nullopt;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pid = c.start();
        ASSERT_TRUE(pid);
        reaper.add(*pid);
        for (int i = 0; i < 1000 && start_ticks_of(*pid) == 0; ++i) std::this_thread::sleep_for(10ms);
        const core::GatewayStart record{*pid, start_ticks_of(*pid) + (c.true_ticks ? 0 : 1)};
        for (int round = 0; round < 3; ++round) {
            core::record_gateway_start(machine.home, record);
            test::RecordingSink sink;
            bridge::Context ctx{sink, tc.runtime, tc.settings, tc.platform};
            if (round == 0) (void)commands::cli::stop_gateway_with(ctx, "openclaw", waits);
            if (round == 1) {
                ASSERT_TRUE(test::call_command(ctx, "update_gateway_port", {{"port", test::free_loopback_port()}}));
            }
            if (round == 2) {
                configure_port(port);
                const auto r = commands::cli::restart_gateway_with(ctx, "openclaw", waits);
                if (auto started = test::started_gateway_pid(sink.log_lines())) {
                    reaper.add(*started);
                    (void)commands::cli::stop_gateway_with(ctx, "openclaw", waits);
                }
            }
            EXPECT_FALSE(platform::process_has_ended(*pid)) << round;
            EXPECT_FALSE(core::recorded_gateway_start(machine.home) &&
                         core::recorded_gateway_start(machine.home)->pid == *pid)
                << round;
            const auto l = sink.log_lines();
            const bool said = std::any_of(l.begin(), l.end(), [&](const std::string& line) {
                return line.starts_with("⚠️ 启动记录中的 ") &&
                       line.find(fmt::format("(PID {})", *pid)) != std::string::npos &&
                       line.ends_with(" 不是本部署的 OpenClaw，未终止它，已删除该记录");
            });
            // A record whose start time is not the process's is merely stale: dropped silently.
            EXPECT_EQ(said, c.true_ticks) << round;
        }
        configure_port(port);
    }
}

// Another HTTP server on the port is no running gateway: the status says so and names it, and a
// restart does not end on a success.
TEST_F(GatewayFixture, AnotherServerOnThePortIsNotARunningGateway) {
    const auto other = test::start_other_program(port);
    ASSERT_TRUE(other);
    reaper.add(*other);
    EXPECT_EQ(*call("check_gateway_status"), (bridge::Json{{"running", false},
                                                           {"port", port},
                                                           {"pid", nullptr},
                                                           {"started_at_ms", nullptr},
                                                           {"state", "stopped"},
                                                           {"ours_listening", false},
                                                           {"serving_port", port},
                                                           {"configured_port", port},
                                                           {"own_gateway", nullptr},
                                                           {"service_installed", false},
                                                           {"service", nullptr},
                                                           {"service_error", nullptr},
                                                           {"service_behind", false}}));
    EXPECT_TRUE(
        has_line(fmt::format("⚠️ 端口 {} 上应答的是 other-program (PID {})，不是本部署的 OpenClaw", port, *other)));
    const auto r = call("restart_gateway", {{"openclawBin", nullptr}});
    ASSERT_FALSE(r);
    EXPECT_NE(lines().back(), "Gateway 启动成功，服务运行中 ✅");
    EXPECT_FALSE(platform::process_has_ended(*other));
}

struct WorkerPids {
    std::uint32_t worker = 0, helper = 0;
};

// A gateway whose port belongs to a worker it started: the worker's own command line shows no
// OpenClaw, its parent does. Start, status and stop all see it as ours; the stop ends the
// supervisor, the worker and the worker's helper.
TEST_F(GatewayFixture, AWorkerOfOurGatewayIsOursAndEndsWithIt) {
    machine.env.set("FAKE_OPENCLAW_GATEWAY_WORKER", "1");
    const auto worker_file = core::tree::openclaw_home(machine.home) / fmt::format("fake-gateway-{}.worker.json", port);
    const auto r = start();
    WorkerPids kin;
    if (auto text = platform::read_file(worker_file)) {
        const auto j = nlohmann::json::parse(*text);
        kin = {j.at("worker").get<std::uint32_t>(), j.at("helper").get<std::uint32_t>()};
        reaper.add(kin.worker);
        reaper.add(kin.helper);
    }
    ASSERT_TRUE(r) << r.error();
    ASSERT_NE(kin.worker, 0u);
    const auto supervisor = *test::started_gateway_pid(lines());
    EXPECT_EQ(call("check_gateway_status")->at("running"), true);
    ASSERT_TRUE(stop());
    for (const auto pid : {supervisor, kin.worker, kin.helper}) {
        for (int i = 0; i < 500 && !platform::process_has_ended(pid); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(platform::process_has_ended(pid)) << pid;
    }
}

// The gateway renames itself, as the real one does: the one the program started is still ours
// (its record, its working folder in the package), the status says since when it runs, and
// the stop ends it.
TEST_F(GatewayFixture, ARenamedGatewayWeStartedIsOursAndSaysSinceWhenItRuns) {
    machine.env.set("FAKE_OPENCLAW_GATEWAY_TITLE", "openclaw-gateway");
    const auto now_ms = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    const auto before = now_ms();
    ASSERT_TRUE(start());
    const auto after = now_ms();
    const auto pid = *test::started_gateway_pid(lines());
    const auto shown = platform::read_process_details("/proc", pid);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(core::has_openclaw_title(*shown)) << core::process_label(*shown);
    const auto status = call("check_gateway_status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at("running"), true);
    // The process table counts whole clock ticks: at most one tick early, never late.
    const auto tick_ms = 1000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    const auto started_at = status->at("started_at_ms").get<std::uint64_t>();
    EXPECT_GE(started_at + tick_ms, before);
    EXPECT_LE(started_at, after);
    ASSERT_TRUE(stop());
    for (int i = 0; i < 500 && !platform::process_has_ended(pid); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(platform::process_has_ended(pid));
    EXPECT_EQ(call("check_gateway_status")->at("started_at_ms"), nullptr);
}

// A deployment in a chosen folder whose install-root record is lost meanwhile: the start record
// still names its gateway, so it is still running, a stop ends it, and a start finds it.
TEST_F(GatewayFixture, TheStartRecordKeepsTheGatewayOursWithoutTheInstallRootRecord) {
    const fs::path chosen_home = machine.root / "chosen";
    test::install_fake_openclaw(chosen_home);
    const fs::path root = core::tree::default_install_root(chosen_home);
    ASSERT_TRUE(core::remember_install_root(root));
    ASSERT_TRUE(start());
    const auto pid = *test::started_gateway_pid(lines());
    const auto shown = platform::read_process_details("/proc", pid);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(core::lies_in(*core::node_script(*shown), root));
    ASSERT_TRUE(
        platform::delete_reg_value(platform::Hive::current_user, core::kInstallRootKey, core::kInstallRootValue));
    EXPECT_EQ(call("check_gateway_status")->at("running"), true);
    test::RecordingSink sink;
    bridge::Context ctx{sink, tc.runtime, tc.settings, tc.platform};
    const auto again = commands::cli::start_gateway_with(ctx, "openclaw", waits);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(sink.log_lines().at(2), fmt::format("Gateway 已在运行 (PID: {})", pid));
    const auto r = stop();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(lines().back(), "Gateway 已停止 ✅");
    for (int i = 0; i < 500 && !platform::process_has_ended(pid); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(platform::process_has_ended(pid));
}

// A stop of such a gateway while it is still starting ends the whole tree by its record, the
// worker's helper (a grandchild in a session of its own) included.
TEST_F(GatewayFixture, AStopWhileStartingEndsGrandchildrenToo) {
    machine.env.set("FAKE_OPENCLAW_GATEWAY_WORKER", "1");
    machine.env.set("FAKE_OPENCLAW_GATEWAY_LISTEN_DELAY_MS", "60000");
    const auto worker_file = core::tree::openclaw_home(machine.home) / fmt::format("fake-gateway-{}.worker.json", port);
    const auto supervisor = start_recorded_gateway();
    ASSERT_TRUE(supervisor);
    WorkerPids kin;
    for (int i = 0; i < 1000 && kin.helper == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        if (auto text = platform::read_file(worker_file); text && !text->empty()) {
            const auto j = nlohmann::json::parse(*text);
            kin = {j.at("worker").get<std::uint32_t>(), j.at("helper").get<std::uint32_t>()};
        }
    }
    reaper.add(kin.worker);
    reaper.add(kin.helper);
    ASSERT_NE(kin.helper, 0u);
    const auto r = stop();
    ASSERT_TRUE(r) << r.error();
    for (const auto pid : {*supervisor, kin.worker, kin.helper}) {
        for (int i = 0; i < 500 && !platform::process_has_ended(pid); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(platform::process_has_ended(pid)) << pid;
    }
}

// A start sent while a stop runs waits for it, and the stop does not end it.
TEST_F(GatewayFixture, AStartDuringAStopWaitsAndIsNotEndedByIt) {
    ASSERT_TRUE(start());
    // The stop's pause after ending the gateway: the port is free then, and the start is sent.
    std::atomic<bool> pausing{false};
    GatewayWaits stop_waits = waits;
    stop_waits.after_kill = 800ms;
    stop_waits.sleep = [&](std::chrono::milliseconds d) {
        pausing = true;
        std::this_thread::sleep_for(d);
    };
    test::RecordingSink stop_sink, start_sink;
    bridge::Context stop_ctx{stop_sink, tc.runtime, tc.settings, tc.platform};
    bridge::Context start_ctx{start_sink, tc.runtime, tc.settings, tc.platform};
    bridge::CommandResult stopped = bridge::Json(nullptr);
    std::thread stopping([&] { stopped = commands::cli::stop_gateway_with(stop_ctx, "openclaw", stop_waits); });
    for (int i = 0; i < 1000 && !pausing; ++i) std::this_thread::sleep_for(5ms);
    const auto r = commands::cli::start_gateway_with(start_ctx, "openclaw", waits);
    stopping.join();
    const auto pid = test::started_gateway_pid(start_sink.log_lines());
    if (pid) reaper.add(*pid);
    ASSERT_TRUE(stopped) << stopped.error();
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(pid);
    EXPECT_FALSE(platform::process_has_ended(*pid));
    EXPECT_TRUE(test::wait_for_port(port, true, 1s));
}

TEST(DeploymentOpenClaw, OnlyANodeRunningTheDeploymentsEntryScript) {
    const fs::path home = "/home/u";
    const fs::path tools = home / "bhvopenclaw/tools";
    const fs::path node = tools / "node-v24.24.0-linux-x64/bin/node";
    const std::string entry = (tools / "openclaw/package/openclaw.mjs").string();
    const std::string padded_title = "openclaw-gateway" + std::string(40, ' ');
    struct Case {
        const char* what;
        platform::ProcessDetails p;
        bool ours;
    } cases[] = {
        {"the gateway as started",
         {1, node, {node.string(), "--disable-warning=x", entry, "gateway"}, {}, 1, 1, 1},
         true},
        {"renamed to OpenClaw's title", {2, node, {padded_title, "", ""}, tools / "openclaw/package", 1, 2, 1}, true},
        {"the entry script relative to its folder",
         {3, node, {node.string(), "openclaw.mjs", "gateway"}, tools / "openclaw/package", 1, 3, 1},
         true},
        {"started as the tools folder's node, a link to another",
         {4, "/usr/bin/node", {node.string(), entry, "gateway"}, {}, 1, 4, 1},
         true},
        {"npm of the tools folder",
         {5,
          node,
          {node.string(), (tools / "node-v24.24.0-linux-x64/lib/node_modules/npm/bin/npm-cli.js").string()},
          {},
          1,
          5,
          1},
         false},
        {"the PATH's node running the entry script", {6, "/usr/bin/node", {"node", entry}, {}, 1, 6, 1}, true},
        {"another script of the package",
         {12, node, {node.string(), (tools / "openclaw/package/dist/openclaw.js").string()}, {}, 1, 12, 1},
         false},
        {"renamed, but another node", {7, "/usr/bin/node", {padded_title}, {}, 1, 7, 1}, false},
        {"python in the package folder",
         {8, "/usr/bin/python3", {"python3", "-m", "http.server"}, tools / "openclaw/package", 1, 8, 1},
         false},
        {"a node script elsewhere in the home folder",
         {9, node, {node.string(), (home / "projects/openclaw.mjs").string()}, {}, 1, 9, 1},
         false},
        {"another home's deployment",
         {10,
          "/home/v/bhvopenclaw/tools/node-v24/bin/node",
          {"/home/v/bhvopenclaw/tools/node-v24/bin/node", "/home/v/bhvopenclaw/tools/openclaw/package/openclaw.mjs"},
          {},
          1,
          10,
          1},
         false},
        {"a title that merely begins with the name", {11, node, {"openclawish"}, {}, 1, 11, 1}, false},
        // Only node's own script counts: the first argument that is no option nor an option's value.
        {"another script naming the entry script as its argument",
         {13, node, {node.string(), "server.js", entry}, "/srv", 1, 13, 1},
         false},
        {"the entry script after --", {14, node, {node.string(), "--", entry, "gateway"}, {}, 1, 14, 1}, true},
        {"an option's value before the entry script",
         {15, node, {node.string(), "-r", "/srv/hook.js", entry}, {}, 1, 15, 1},
         true},
        {"the entry script as an option's value",
         {16, node, {node.string(), "--import", entry, "/srv/app.js"}, {}, 1, 16, 1},
         false},
        {"code of the command line", {17, node, {node.string(), "-e", "0", entry}, {}, 1, 17, 1}, false},
        {"the entry script through /x/..", {18, node, {node.string(), "/x/.." + entry}, {}, 1, 18, 1}, true},
        // Another installation's gateway on the deployment's node shows the same executable.
        {"renamed, the tools folder's node, working elsewhere", {19, node, {padded_title}, home, 1, 19, 1}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(core::is_deployment_openclaw(c.p, home), c.ours) << c.what;
}

}  // namespace

namespace {

// The program's own gateway on the port the configuration named before (OpenClaw restarts it in
// place when the port changes): the status shows it where it runs, naming the configured port
// beside it, and a start ends it there first, then starts on the configured port.
TEST_F(GatewayFixture, TheProgramsOwnGatewayOnAnOldPortIsShownThereAndEndedByAStart) {
    const auto old = start_recorded_gateway();
    ASSERT_TRUE(old);
    ASSERT_TRUE(test::wait_for_port(port, true, 15s));
    const std::uint16_t next = test::free_loopback_port();
    configure_port(next);
    const auto seen = call("check_gateway_status");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->at("running"), true);
    EXPECT_EQ(seen->at("port"), next);
    EXPECT_EQ(seen->at("serving_port"), port);
    EXPECT_EQ(seen->at("own_gateway").at("pid"), *old);
    EXPECT_EQ(seen->at("own_gateway").at("port"), port);
    const auto old_port = port;
    port = next;  // where the fake gateway of the new start writes its pid file
    const auto r = start();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(has_line(fmt::format("正在终止端口 {} 上本程序启动的 Gateway 进程 (PID: {})...", old_port, *old)));
    for (int i = 0; i < 100 && !platform::process_has_ended(*old); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(platform::process_has_ended(*old));
    EXPECT_TRUE(test::wait_for_port(next, true, 1s));
    ASSERT_TRUE(stop());
}

}  // namespace
