// OpenClaw's own background service (a systemd user unit): reading its unit, telling this
// deployment's service apart, and the gateway commands and the removal going through it. The
// service manager is the fake systemctl of tests/support/fake_systemctl; the service's gateway
// is the fake OpenClaw's, run as the real unit runs it (`node <package>/dist/index.js gateway
// --port P`), so only the service manager's main process ties it to the deployment.

#include "commands/cli.hpp"
#include "commands/cli_gateway.hpp"
#include "commands/cli_onboard.hpp"
#include "deployment/gateway_process.hpp"
#include "deployment/gateway_service.hpp"
#include "gateway_fixture.hpp"
#include "support/fake_systemctl.hpp"
#include "support/machine_fakes.hpp"

#include <fmt/format.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

using namespace vantrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

TEST(GatewayUnit, ExecStartIsSplitAsTheServiceManagerSplitsIt) {
    struct Case {
        const char* unit;
        std::vector<std::string> exec;
    };
    const Case cases[] = {
        {"[Service]\nExecStart=/t/bin/node --max-old-space-size=8192 /t/p/dist/index.js gateway --port 1\n",
         {"/t/bin/node", "--max-old-space-size=8192", "/t/p/dist/index.js", "gateway", "--port", "1"}},
        {"[Service]\nExecStart=-@\"/a b/node\" 'x y.js' c\\ d \"q\\\"t\"\n", {"/a b/node", "x y.js", "c d", "q\"t"}},
        {"[Service]\nExecStart=/n \\\n  /s.js gateway\n", {"/n", "/s.js", "gateway"}},
        // Only the [Service] section's first command line counts.
        {"[Unit]\nExecStart=/wrong\n[Service]\n# ExecStart=/comment\nExecStart=/n /s.js\nExecStart=/later\n",
         {"/n", "/s.js"}},
        {"[Service]\nExecStartPre=/n\nType=simple\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(core::parse_exec_start(c.unit), c.exec) << c.unit;
}

TEST(GatewayUnit, ShowOutputGivesTheStateAndTheMainProcess) {
    const auto s =
        core::parse_service_show("LoadState=loaded\nActiveState=activating\nSubState=auto-restart\nMainPID=0\n");
    EXPECT_TRUE(s.loaded());
    EXPECT_TRUE(s.up());  // waiting for its restart: the manager brings it back
    EXPECT_EQ(s.main_pid, 0u);
    const auto r = core::parse_service_show("MainPID=4242\nActiveState=active\nSubState=running\nLoadState=loaded");
    EXPECT_EQ(r.main_pid, 4242u);
    EXPECT_TRUE(r.up());
    EXPECT_FALSE(core::parse_service_show("ActiveState=inactive\nSubState=dead\nMainPID=12x\n").up());
    EXPECT_EQ(core::parse_service_show("MainPID=12x\n").main_pid, 0u);
    EXPECT_FALSE(core::parse_service_show("LoadState=not-found\n").loaded());
}

// The unit's state as systemd 252 reports it, each line to what the program makes of it.
TEST(GatewayUnit, WhatTheManagerReportsIsReadAsItMeans) {
    struct Case {
        const char* show;
        std::optional<bool> enabled;
        bool up;
        std::optional<std::string> cause;
    };
    const Case cases[] = {
        // A clean stop: OpenClaw exits 0 on SIGTERM, recorded as exited with status 0.
        {"ActiveState=inactive\nSubState=dead\nResult=success\nExecMainCode=1\nExecMainStatus=0\nUnitFileState=enabled",
         true, false, std::nullopt},
        // Enabled for this boot only: not a login start.
        {"ActiveState=active\nSubState=running\nUnitFileState=enabled-runtime", std::nullopt, true, std::nullopt},
        {"ActiveState=inactive\nSubState=dead\nUnitFileState=static", std::nullopt, false, std::nullopt},
        {"ActiveState=inactive\nSubState=dead\nUnitFileState=masked", std::nullopt, false, std::nullopt},
        {"ActiveState=reloading\nSubState=running\nUnitFileState=disabled", false, true, std::nullopt},
        {"ActiveState=deactivating\nSubState=stop-sigterm", std::nullopt, false, std::nullopt},
        // A core dump is a signal too.
        {"ActiveState=failed\nSubState=failed\nResult=core-dump\nExecMainCode=3\nExecMainStatus=11", std::nullopt,
         false, "主进程被信号 11 (SIGSEGV)终止"},
        {"ActiveState=failed\nSubState=failed\nResult=exit-code\nExecMainCode=1\nExecMainStatus=78", std::nullopt,
         false, "主进程退出码 78"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.show);
        const auto state = core::parse_service_show(c.show);
        EXPECT_EQ(state.enabled(), c.enabled);
        EXPECT_EQ(state.up(), c.up);
        EXPECT_EQ(core::service_failure_cause(state), c.cause);
    }
    // The manager's own ExecStart, drop-ins applied: its argv, the program its path.
    EXPECT_EQ(core::parse_shown_exec_start("{ path=/t/bin/node ; argv[]=node /t/p/dist/index.js gateway --port 1 ; "
                                           "ignore_errors=no ; start_time=[n/a] ; pid=0 ; code=(null) ; status=0/0 }"),
              (std::vector<std::string>{"/t/bin/node", "/t/p/dist/index.js", "gateway", "--port", "1"}));
    EXPECT_TRUE(core::parse_shown_exec_start("").empty());
}

// A `show` that fails is no answer, whatever it printed; a manager that does not answer is told
// as such, not as a missing unit.
TEST(GatewayUnit, AFailedShowIsNoAnswer) {
    test::FakeProcessRunner runner;
    platform::RunOutput failed;
    failed.exit_code = 1;
    failed.stdout_text = "ActiveState=inactive\nLoadState=loaded\n";
    failed.stderr_text = "Failed to get properties: Connection timed out";
    runner.outputs.push_back(failed);
    const auto a = core::ask_unit(runner, core::kGatewayUnit, 1s);
    ASSERT_FALSE(a);
    EXPECT_FALSE(a.error().timed_out);
    EXPECT_EQ(a.error().cause, "Failed to get properties: Connection timed out");
    platform::RunOutput late;
    late.timed_out = true;
    runner.outputs.push_back(late);
    const auto b = core::ask_unit(runner, core::kGatewayUnit, 1s);
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().timed_out);
}

struct ServiceFixture : test::FakeOpenClawFixture {
    test::FakeSystemctl systemctl;
    commands::cli::GatewayWaits waits;
    std::uint16_t port = 0;

    void SetUp() override {
        FakeOpenClawFixture::SetUp();
        if (IsSkipped()) return;
        systemctl = test::install_fake_systemctl(machine.env, machine.root);
        machine.env.set("FAKE_OPENCLAW_SERVICE_NODE", (fake.node_dir / "node").string());
        waits.first_probe_delay = 20ms;
        waits.probe_interval = 50ms;
        waits.readiness_probes = 200;
        waits.after_kill = 5ms;
        waits.restart_pause = 5ms;
        waits.stop_watch = 300ms;
        waits.stop_watch_interval = 50ms;
        waits.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        port = test::free_loopback_port();
        write_config(fmt::format(R"({{"gateway":{{"port":{},"auth":{{"token":"{}"}}}}}})", port, std::string(48, 'a')));
    }
    void TearDown() override {
        if (auto pid = systemctl.main_pid()) reaper.add(*pid);
    }

    // The unit as OpenClaw writes it, running `node` on `script` (this deployment's by default).
    void write_unit(const fs::path& node, const fs::path& script, std::uint16_t on) const {
        test::write_text(core::gateway_unit_file(machine.home),
                         fmt::format("[Unit]\nDescription=OpenClaw Gateway\n\n[Service]\nExecStart={} "
                                     "--max-old-space-size=8192 {} gateway --port {}\nRestart=always\nRestartSec=5\n\n"
                                     "[Install]\nWantedBy=default.target\n",
                                     node.string(), script.string(), on));
    }
    void write_our_unit() const { write_unit(fake.node_dir / "node", service_script(), port); }
    fs::path service_script() const { return fake.entry_script.parent_path() / "dist" / "index.js"; }

    // Starts the unit as the service manager would at login, and waits for its gateway.
    std::uint32_t start_service() {
        EXPECT_TRUE(core::gateway_service_action(*tc.platform.processes, "start"));
        const auto pid = systemctl.main_pid();
        EXPECT_TRUE(pid);
        if (pid) reaper.add(*pid);
        EXPECT_TRUE(test::wait_for_port(port, true, 15s));
        return pid.value_or(0);
    }
    std::vector<std::string> verbs() const {
        std::vector<std::string> out;
        for (const auto& c : systemctl.calls()) out.push_back(c.substr(0, c.find(' ', c.find(' ') + 1)));
        return out;
    }
    bool logged(std::string_view line) const {
        const auto l = tc.sink.log_lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
};

TEST_F(ServiceFixture, TheServicesMainProcessIsOursOnlyWhenItsUnitRunsThisDeployment) {
    struct Case {
        const char* name;
        bool our_node;
        bool our_script;
    };
    for (const auto c : {Case{"this deployment", true, true}, Case{"another node", false, true}}) {
        SCOPED_TRACE(c.name);
        // The same node binary, named outside the tools folder, runs the same script.
        const fs::path other_node = machine.root / "elsewhere" / "bin" / "node";
        fs::create_directories(other_node.parent_path());
        if (!fs::exists(fs::symlink_status(other_node))) fs::create_symlink(*test::system_node(), other_node);
        write_unit(c.our_node ? fake.node_dir / "node" : other_node, service_script(), port);
        const auto pid = start_service();
        auto status = call("check_gateway_status");
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->at("running"), c.our_node && c.our_script);
        EXPECT_EQ(status->at("service_installed"), c.our_node && c.our_script);
        auto owners = core::port_owners(*tc.platform.listeners, port, machine.home);
        ASSERT_EQ(owners.size(), 1u);
        EXPECT_EQ(owners[0].pid, pid);
        EXPECT_EQ(owners[0].ours, c.our_node && c.our_script);
        ASSERT_TRUE(core::gateway_service_action(*tc.platform.processes, "stop"));
        ASSERT_TRUE(test::wait_for_port(port, false, 10s));
    }
}

TEST_F(ServiceFixture, StartUsesTheRunningServiceAndStartsNoSecondGateway) {
    write_our_unit();
    const auto pid = start_service();
    const auto r = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(logged("正在直接启动 Gateway 进程..."));
    EXPECT_TRUE(logged("Gateway 启动成功，服务运行中 ✅"));
    EXPECT_EQ(systemctl.main_pid(), pid);
    const auto v = verbs();
    EXPECT_EQ(std::count(v.begin(), v.end(), "--user start"), 1);  // the test's own
    EXPECT_FALSE(core::recorded_gateway_start(machine.home));
}

TEST_F(ServiceFixture, StartStopAndRestartGoThroughTheServiceManager) {
    write_our_unit();
    auto started = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_TRUE(started) << started.error();
    const auto first = systemctl.main_pid();
    ASSERT_TRUE(first);
    reaper.add(*first);
    EXPECT_EQ(call("check_gateway_status")->at("running"), true);

    auto restarted = commands::cli::restart_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_TRUE(restarted) << restarted.error();
    const auto second = systemctl.main_pid();
    ASSERT_TRUE(second);
    reaper.add(*second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(call("check_gateway_status")->at("running"), true);

    auto stopped = commands::cli::stop_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(systemctl.main_pid());
    EXPECT_FALSE(test::wait_for_port(port, true, 500ms));
    EXPECT_TRUE(logged(fmt::format("正在停止后台服务 {}...", core::kGatewayUnit)));

    auto v = verbs();
    v.erase(std::remove(v.begin(), v.end(), "--user show"), v.end());
    EXPECT_EQ(v, (std::vector<std::string>{"--user start", "--user restart", "--user stop"}));
    // No gateway of the program's own was started beside the service.
    EXPECT_TRUE(openclaw_runs().size() == 2u);  // the service's two gateways
}

TEST_F(ServiceFixture, APortChangeRewritesTheUnitSoTheServiceComesBackOnTheNewPort) {
    write_our_unit();
    start_service();
    const std::uint16_t next = test::free_loopback_port();
    ASSERT_NE(next, port);
    // The page's order: stop, write the port, start.
    ASSERT_TRUE(commands::cli::stop_gateway_with(tc.ctx, "openclaw", waits));
    auto updated = call("update_gateway_port", {{"port", next}});
    ASSERT_TRUE(updated) << updated.error();
    if (auto pid = systemctl.main_pid()) reaper.add(*pid);
    auto started = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_TRUE(started) << started.error();
    if (auto pid = systemctl.main_pid()) reaper.add(*pid);

    EXPECT_TRUE(test::wait_for_port(next, true, 1s));
    EXPECT_FALSE(test::wait_for_port(port, true, 300ms));
    const auto unit = core::read_gateway_unit(machine.home);
    ASSERT_TRUE(unit);
    EXPECT_TRUE(unit->ours);
    EXPECT_NE(std::find(unit->exec.begin(), unit->exec.end(), std::to_string(next)), unit->exec.end());
    EXPECT_EQ(config()["gateway"]["port"], next);
    EXPECT_EQ(call("check_gateway_status")->at("running"), true);
}

// A port written by other means (onboarding, by hand) leaves the unit on the old one: a start
// through the service has OpenClaw write it anew first, so the gateway comes up where it is looked for.
TEST_F(ServiceFixture, AStartThroughAUnitOnAnotherPortWritesTheUnitAnewFirst) {
    const std::uint16_t old = test::free_loopback_port();
    write_unit(fake.node_dir / "node", service_script(), old);
    const auto r = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    if (auto pid = systemctl.main_pid()) reaper.add(*pid);
    ASSERT_TRUE(r) << r.error();
    const auto unit = core::read_gateway_unit(machine.home);
    ASSERT_TRUE(unit);
    EXPECT_EQ(core::exec_port(unit->exec), port);
    EXPECT_FALSE(test::wait_for_port(old, true, 200ms));
    const auto runs = openclaw_runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front(), (std::vector<std::string>{"gateway", "install", "--force", "--port", std::to_string(port),
                                                      "--runtime", "node"}));
}

TEST_F(ServiceFixture, AFailedUnitRewriteLeavesTheConfiguredPort) {
    write_our_unit();
    start_service();
    machine.env.set("FAKE_OPENCLAW_INSTALL_EXIT", "1");
    const std::uint16_t next = test::free_loopback_port();
    auto updated = call("update_gateway_port", {{"port", next}});
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().starts_with("更新后台服务失败: ")) << updated.error();
    EXPECT_EQ(config()["gateway"]["port"], port);
}

TEST_F(ServiceFixture, AStopFailsWhileTheServiceManagerKeepsTheServiceUp) {
    write_our_unit();
    const auto pid = start_service();
    machine.env.set("FAKE_SYSTEMCTL_STOP_NOOP", "1");
    const auto r = commands::cli::stop_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("Gateway 停止失败: 后台服务 {} 仍在运行 (active/running)", core::kGatewayUnit));
    // The service's gateway was not ended behind the service manager's back.
    EXPECT_EQ(systemctl.main_pid(), pid);
    EXPECT_FALSE(logged("Gateway 已停止 ✅"));
}

// Debian 12's systemd 252 and Debian 13's systemd 257 say it in other words.
TEST_F(ServiceFixture, WithoutAUserBusThereIsNoService) {
    write_our_unit();
    for (const char* words : {"1", "257"}) {
        SCOPED_TRACE(words);
        machine.env.set("FAKE_SYSTEMCTL_NO_BUS", words);
        auto status = call("check_gateway_status");
        ASSERT_TRUE(status);
        EXPECT_EQ(status->at("service_installed"), false);
        const auto r = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
        if (auto pid = test::started_gateway_pid(tc.sink.log_lines())) reaper.add(*pid);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(logged("正在直接启动 Gateway 进程..."));
        ASSERT_TRUE(commands::cli::stop_gateway_with(tc.ctx, "openclaw", waits));
    }
}

// OpenClaw's two ways of not installing its service: a user manager it cannot verify without a
// system bus, and no user manager at all (containers, WSL, machines without systemd).
TEST_F(ServiceFixture, OnboardingThatCannotInstallTheServiceSucceedsAndSaysSo) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fail",
         "System systemd ownership for openclaw-gateway.service could not be verified: Failed to connect to "
         "bus: No such file or directory Refusing to create or activate a user systemd unit without a "
         "verified system bus."},
        {"unavailable",
         "Gateway service install is unavailable because systemd user services are not reachable in this Linux "
         "session."},
    };
    for (const auto& [mode, expected] : cases) {
        SCOPED_TRACE(mode);
        machine.env.set("FAKE_OPENCLAW_DAEMON", mode);
        machine.env.unset("FAKE_OPENCLAW_ONBOARD_EXIT");
        fs::remove_all(machine.home / ".openclaw");  // a first onboarding, as at a deployment
        const auto errors_before = error_messages().size();
        bridge::Json args = {{"authChoice", "custom-api-key"},
                             {"apiKey", "sk-service-test-0123456789"},
                             {"baseUrl", "http://127.0.0.1:9/v1"},
                             {"modelId", "m"},
                             {"compatibility", "openai"},
                             {"port", port},
                             {"installDaemon", true},
                             {"openclawBin", nullptr}};
        auto r = call("run_onboard", args);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(r->is_object()) << r->dump();
        EXPECT_EQ(r->at("service_installed"), false);
        const auto cause = r->at("service_error").get<std::string>();
        EXPECT_EQ(cause, expected);
        EXPECT_TRUE(logged("⚠️ 后台服务未安装: " + cause));
        EXPECT_EQ(error_messages().size(), errors_before);
        EXPECT_EQ(config()["models"]["providers"].size(), 1u);

        // Without the daemon choice the same machine onboards plainly; any other failure still fails.
        args["installDaemon"] = false;
        auto plain = call("run_onboard", args);
        ASSERT_TRUE(plain);
        EXPECT_EQ(*plain, true);
        machine.env.set("FAKE_OPENCLAW_ONBOARD_EXIT", "1");
        args["installDaemon"] = true;
        EXPECT_FALSE(call("run_onboard", args));
    }
}

TEST_F(ServiceFixture, TheRemovalStopsTheServiceFirstAndLeavesNoUnitBehind) {
    write_our_unit();
    const auto unit_dir = core::gateway_unit_dir(machine.home);
    test::write_text(unit_dir / "openclaw-gateway.service.bak", "[Service]\nExecStart=/old\n");
    fs::create_directories(unit_dir / "default.target.wants");
    fs::create_symlink(core::gateway_unit_file(machine.home), unit_dir / "default.target.wants" / core::kGatewayUnit);
    const auto pid = start_service();

    auto r = call("cleanup_openclaw");
    ASSERT_TRUE(r) << r.error();
    const auto lines = tc.sink.log_lines();
    const auto at = [&](std::string_view text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const auto& l) { return l.find(text) != std::string::npos; });
    };
    // Stopped through the service manager before any other step ran.
    ASSERT_NE(at("  ✗ 已停止后台服务"), lines.end());
    EXPECT_LT(at("  ✗ 已停止后台服务"), at("[2/6]"));
    EXPECT_GT(at("  ✗ 已停止后台服务"), at("[1/6]"));
    EXPECT_TRUE(platform::process_has_ended(pid));
    EXPECT_EQ(at("无法终止"), lines.end()) << "the service manager ended its own processes";

    EXPECT_FALSE(fs::exists(fs::symlink_status(core::gateway_unit_file(machine.home))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(unit_dir / "openclaw-gateway.service.bak")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(unit_dir / "default.target.wants" / core::kGatewayUnit)));
    const auto v = verbs();
    ASSERT_FALSE(v.empty());
    // The manager reloads its units, then forgets a failed state of the removed one.
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v[v.size() - 2], "--user daemon-reload");
    EXPECT_EQ(v.back(), "--user reset-failed");
    EXPECT_LT(std::find(v.begin(), v.end(), "--user stop"), std::find(v.begin(), v.end(), "--user disable"));
}

TEST_F(ServiceFixture, TheRemovalTakesTheUnitFilesAlsoWithoutAServiceManager) {
    write_our_unit();
    test::write_text(core::gateway_unit_dir(machine.home) / "openclaw-gateway.service.bak", "[Service]\n");
    machine.env.set("FAKE_SYSTEMCTL_NO_BUS", "1");
    ASSERT_TRUE(call("cleanup_openclaw"));
    EXPECT_FALSE(fs::exists(core::gateway_unit_file(machine.home)));
    EXPECT_FALSE(fs::exists(core::gateway_unit_dir(machine.home) / "openclaw-gateway.service.bak"));
    EXPECT_TRUE(logged(fmt::format("  ✗ 删除计划任务: {}", core::kGatewayUnit)));
}

// ---- the service's state in the status answer, and what the outside does to it -------------

struct ServiceStateFixture : ServiceFixture {
    void SetUp() override {
        ServiceFixture::SetUp();
        if (IsSkipped()) return;
        write_our_unit();
    }
    void TearDown() override {
        // The manager's watcher may bring one back between the stop and the end of the test.
        (void)core::gateway_service_action(*tc.platform.processes, "stop", 10s);
        ServiceFixture::TearDown();
    }
    void knob(const std::string& name, const std::string& value = "") const {
        test::write_text(systemctl.state / name, value);
    }
    void unknob(const std::string& name) const { fs::remove(systemctl.state / name); }
    bridge::Json status() {
        auto r = call("check_gateway_status");
        EXPECT_TRUE(r) << r.error();
        if (auto pid = systemctl.main_pid()) reaper.add(*pid);
        return r ? *r : bridge::Json();
    }
    // The status answer once it meets `wanted`, looked at a bounded number of times.
    bridge::Json await_status(const std::function<bool(const bridge::Json&)>& wanted) {
        bridge::Json last;
        for (int n = 0; n < 150; ++n) {
            last = status();
            if (wanted(last)) return last;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "never came: " << last.dump();
        return last;
    }
    static std::function<bool(const bridge::Json&)> phase(std::string wanted) {
        return [wanted](const bridge::Json& j) {
            return j.contains("service") && j["service"].is_object() && j["service"]["phase"] == wanted;
        };
    }
    void systemctl_run(std::vector<std::string> args) {
        auto out = tc.platform.processes->run(core::systemctl_user(std::move(args)), platform::RunOptions::within(20s));
        ASSERT_TRUE(out && out->success()) << (out ? out->stderr_text : out.error());
        if (auto pid = systemctl.main_pid()) reaper.add(*pid);
    }
    void kill_main(int signal) {
        const auto pid = systemctl.main_pid();
        ASSERT_TRUE(pid);
        ::kill(static_cast<pid_t>(*pid), signal);
    }
};

// One row per action outside the program: what the status answer says, state after state.
TEST_F(ServiceStateFixture, TheStatusFollowsWhatTheUserAndTheServiceManagerDo) {
    using Check = std::function<void(const bridge::Json&)>;
    struct Step {
        std::function<void()> act;
        std::function<bool(const bridge::Json&)> until;
        Check check;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const auto running = [](const bridge::Json& j) { return j["running"] == true; };
    const Check is_running = [this](const bridge::Json& j) {
        EXPECT_EQ(j["running"], true);
        EXPECT_EQ(j["service"]["phase"], "running");
        EXPECT_EQ(j["service"]["main_pid"], *systemctl.main_pid());
        EXPECT_EQ(j["service_installed"], true);
        EXPECT_NE(j["started_at_ms"], nullptr);
    };
    const Check clean_stop = [](const bridge::Json& j) {
        EXPECT_EQ(j["running"], false);
        EXPECT_EQ(j["service"]["active_state"], "inactive");
        EXPECT_EQ(j["service"]["result"], "success");
        EXPECT_EQ(j["service"]["cause"], nullptr);
        EXPECT_EQ(j["service_installed"], true);
    };
    const std::uint16_t unit_port = test::free_loopback_port();
    std::future<void> pending;
    const std::vector<Case> cases = {
        {"a stop by hand",
         {{[&] { systemctl_run({"stop", std::string(core::kGatewayUnit)}); }, phase("stopped"), clean_stop}}},
        {"kill -9 of the main process, restarted after a delay",
         {{[&] {
               knob("restart_sec", "1");
               kill_main(SIGKILL);
           },
           phase("restarting"),
           [](const bridge::Json& j) {
               EXPECT_EQ(j["running"], false);
               EXPECT_EQ(j["service"]["sub_state"], "auto-restart");
               EXPECT_EQ(j["service"]["result"], "signal");
               EXPECT_EQ(j["service"]["cause"], "主进程被信号 9 (SIGKILL)终止");
               EXPECT_EQ(j["service_installed"], true);
           }},
          {[] {}, running, is_running}}},
        {"disable --now",
         {{[&] { systemctl_run({"disable", "--now", std::string(core::kGatewayUnit)}); }, phase("stopped"),
           [&](const bridge::Json& j) {
               clean_stop(j);
               EXPECT_EQ(j["service"]["enabled"], false);
           }}}},
        {"the unit edited to serve another port",
         {{[&] {
               systemctl_run({"stop", std::string(core::kGatewayUnit)});
               write_unit(fake.node_dir / "node", service_script(), unit_port);
               systemctl_run({"start", std::string(core::kGatewayUnit)});
           },
           running,
           [&](const bridge::Json& j) {
               is_running(j);
               EXPECT_EQ(j["port"], port);
               EXPECT_EQ(j["serving_port"], unit_port);
               EXPECT_EQ(j["service"]["port"], unit_port);
           }}}},
        {"a broken openclaw.json",
         {{[&] { test::write_text(core::tree::config_file(machine.home), "{ broken"); }, running,
           [&](const bridge::Json& j) {
               is_running(j);
               EXPECT_EQ(j["port"], tc.ctx.settings.default_gateway_port);
               EXPECT_EQ(j["serving_port"], port);
           }}}},
        {"a start by hand after the dashboard's stop",
         {{[&] { ASSERT_TRUE(commands::cli::stop_gateway_with(tc.ctx, "openclaw", waits)); }, phase("stopped"),
           clean_stop},
          {[&] { systemctl_run({"start", std::string(core::kGatewayUnit)}); }, running, is_running}}},
        {"a crash with no restart coming",
         {{[&] { kill_main(SIGSEGV); }, phase("failed"),
           [](const bridge::Json& j) {
               EXPECT_EQ(j["running"], false);
               EXPECT_EQ(j["service"]["result"], "signal");
               EXPECT_EQ(j["service"]["cause"], "主进程被信号 11 (SIGSEGV)终止");
           }}}},
        {"restarts until the start limit",
         {{[&] {
               knob("fail_exec");
               knob("restart_sec", "0.1");
               knob("start_limit", "3");
               kill_main(SIGKILL);
           },
           phase("failed"),
           [](const bridge::Json& j) {
               EXPECT_EQ(j["running"], false);
               EXPECT_EQ(j["service"]["result"], "start-limit-hit");
               EXPECT_EQ(j["service"]["cause"],
                         "启动过于频繁，已达到启动次数限制 (start-limit-hit)；上次: 无法执行服务的程序 (203/EXEC)");
           }}}},
        // OpenClaw's unit is Type=simple: active/running as soon as its process exists, its
        // gateway answering seconds later. Starting, never stopped, until it answers.
        {"a start by hand whose gateway answers seconds after the unit is active",
         {{[&] {
               systemctl_run({"stop", std::string(core::kGatewayUnit)});
               machine.env.set("FAKE_OPENCLAW_GATEWAY_LISTEN_DELAY_MS", "3000");
               systemctl_run({"start", std::string(core::kGatewayUnit)});
           },
           [](const bridge::Json& j) { return j["service"]["phase"] == "running"; },
           [](const bridge::Json& j) {
               EXPECT_EQ(j["running"], false);
               EXPECT_EQ(j["state"], "starting");
           }},
          {[] {}, running,
           [&](const bridge::Json& j) {
               is_running(j);
               EXPECT_EQ(j["state"], "running");
           }}}},
        {"a stop by hand the manager takes its time over",
         {{[&] {
               knob("slow_stop", "2");
               pending = std::async(std::launch::async,
                                    [&] { (void)core::gateway_service_action(*tc.platform.processes, "stop", 20s); });
           },
           phase("stopping"),
           [](const bridge::Json& j) {
               EXPECT_EQ(j["state"], "stopping");
               EXPECT_EQ(j["service"]["active_state"], "deactivating");
           }},
          {[&] { pending.wait(); }, phase("stopped"),
           [&](const bridge::Json& j) {
               clean_stop(j);
               EXPECT_EQ(j["state"], "stopped");
           }}}},
        {"a unit enabled for this boot only",
         {{[&] { knob("unit_file_state", "enabled-runtime"); }, running,
           [](const bridge::Json& j) { EXPECT_EQ(j["service"]["enabled"], nullptr); }}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto* name : {"restart_sec", "fail_exec", "start_limit", "slow_stop", "unit_file_state"})
            unknob(name);
        machine.env.unset("FAKE_OPENCLAW_GATEWAY_LISTEN_DELAY_MS");
        write_config(fmt::format(R"({{"gateway":{{"port":{}}}}})", port));
        write_our_unit();
        (void)core::gateway_service_action(*tc.platform.processes, "stop", 10s);
        (void)core::gateway_service_action(*tc.platform.processes, "start", 10s);
        is_running(await_status(running));
        for (const auto& step : c.steps) {
            step.act();
            step.check(await_status(step.until));
        }
    }
}

TEST_F(ServiceStateFixture, AFailedUnitIsResetBeforeAStartAndAFailedStartNamesItsCause) {
    knob("fail_exec");
    knob("restart_sec", "0.1");
    knob("start_limit", "2");
    const auto refused = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_FALSE(refused);
    // The unit's own cause and its journal, not systemctl's pointer to them.
    EXPECT_NE(refused.error().find("(203/EXEC)"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("服务日志的最后几行:\nopenclaw-gateway.service: Failed to execute"),
              std::string::npos)
        << refused.error();
    await_status(phase("failed"));
    // At its start limit the manager refuses every start until the unit is reset.
    unknob("fail_exec");
    const auto started = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_TRUE(started) << started.error();
    auto v = verbs();
    const auto reset = std::find(v.begin(), v.end(), "--user reset-failed");
    ASSERT_NE(reset, v.end());
    EXPECT_EQ(std::count(v.begin(), v.end(), "--user reset-failed"), 1);
    EXPECT_LT(reset, std::find(reset, v.end(), "--user start"));
    EXPECT_EQ(status()["running"], true);

    // The journal holds what the gateway printed: the configuration's secrets are masked in it.
    (void)core::gateway_service_action(*tc.platform.processes, "stop", 10s);
    knob("fail_exec");
    unknob("restart_sec");
    test::write_text(systemctl.state / "out", "gateway token " + std::string(48, 'a') + "\n");
    const auto masked = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_FALSE(masked);
    EXPECT_NE(masked.error().find("gateway token "), std::string::npos) << masked.error();
    EXPECT_EQ(masked.error().find(std::string(48, 'a')), std::string::npos) << masked.error();

    // Without journalctl's journal the cause stands alone; the start fails all the same.
    (void)core::gateway_service_action(*tc.platform.processes, "stop", 10s);
    knob("fail_exec");
    knob("no_journal");
    unknob("restart_sec");
    const auto again = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("(203/EXEC)"), std::string::npos) << again.error();
    EXPECT_EQ(again.error().find("服务日志"), std::string::npos) << again.error();
}

TEST_F(ServiceStateFixture, SystemctlsOwnWordsFailAStartAtOnce) {
    for (const auto* verb : {"start", "restart"}) {
        SCOPED_TRACE(verb);
        knob(std::string("refuse_") + verb, "Unit openclaw-gateway.service is masked.\n");
        const auto began = std::chrono::steady_clock::now();
        const auto r = std::string(verb) == "start" ? commands::cli::start_gateway_with(tc.ctx, "openclaw", waits)
                                                    : commands::cli::restart_gateway_with(tc.ctx, "openclaw", waits);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("Unit openclaw-gateway.service is masked."), std::string::npos) << r.error();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
        EXPECT_FALSE(systemctl.main_pid());
        unknob(std::string("refuse_") + verb);
    }
}

TEST_F(ServiceStateFixture, AServiceManagerThatDoesNotAnswerCostsTheCheckItsFewSeconds) {
    start_service();
    knob("hang_show");
    const auto shows_before = std::ranges::count(verbs(), "--user show");
    const auto began = std::chrono::steady_clock::now();
    const auto j = status();
    const auto took = std::chrono::steady_clock::now() - began;
    // About 3 s (the manager's 2 s beside the probes), with room for a busy machine; not the
    // 10 s of a query of its own, nor a second wait for each ownership question.
    EXPECT_LT(took, 6s);
    // The service's own gateway still answers: it is this deployment's and running, whatever
    // the manager does; the unit's state is unknown, not stopped.
    EXPECT_EQ(j["running"], true);
    EXPECT_EQ(j["state"], "running");
    EXPECT_EQ(j["service"]["phase"], "unknown");
    EXPECT_EQ(j["service_installed"], true);
    EXPECT_EQ(j["service_error"], "systemctl --user show 超过 2 秒未应答，已终止");
    const std::string warning =
        "⚠️ 无法查询后台服务 openclaw-gateway.service 的状态: systemctl --user show 超过 2 秒未应答，已终止";
    EXPECT_TRUE(logged(warning));
    // Asked once for the whole check.
    EXPECT_EQ(std::ranges::count(verbs(), "--user show"), shows_before + 1);
    // The warning is said once per change, not at every check.
    (void)status();
    const auto lines = tc.sink.log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1);
    // A run past its limit is told with that limit, which bounds the whole call.
    unknob("hang_show");
    knob("hang_restart");
    const auto action_began = std::chrono::steady_clock::now();
    const auto action = core::gateway_service_action(*tc.platform.processes, "restart", 1500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - action_began, 6s);
    ASSERT_FALSE(action);
    EXPECT_EQ(action.error(), "systemctl --user restart 超过 1.5 秒未结束，已终止");
}

TEST_F(ServiceStateFixture, AUnitTheManagerHasNotLoadedIsNoService) {
    start_service();
    for (const auto* state : {"bad-setting", "not-found", "error"}) {
        SCOPED_TRACE(state);
        knob("load_state", state);
        const auto j = status();
        EXPECT_EQ(j["service"], nullptr);
        EXPECT_EQ(j["service_installed"], false);
        EXPECT_EQ(j["service_error"], nullptr);
    }
    unknob("load_state");
    EXPECT_EQ(status()["service_installed"], true);
}

TEST_F(ServiceStateFixture, AListeningChildOfTheServicesMainProcessIsOurs) {
    machine.env.set("FAKE_OPENCLAW_GATEWAY_WORKER", "1");
    start_service();
    const auto shows_before = std::ranges::count(verbs(), "--user show");
    std::ifstream in(machine.home / ".openclaw" / fmt::format("fake-gateway-{}.worker.json", port));
    const auto workers = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(workers.is_object());
    reaper.add(workers["worker"].get<std::uint32_t>());
    reaper.add(workers["helper"].get<std::uint32_t>());
    const auto j = status();
    EXPECT_EQ(j["running"], true);
    EXPECT_EQ(j["service"]["main_pid"], *systemctl.main_pid());
    EXPECT_EQ(std::ranges::count(verbs(), "--user show"), shows_before + 1);
}

// "gateway install --force" and onboarding with "--install-daemon" enable the unit: the login
// start the user chose stands after a port change, a repair and a model save.
TEST_F(ServiceStateFixture, TheUsersLoginStartStandsAfterTheUnitIsWrittenAnew) {
    machine.env.set("FAKE_OPENCLAW_DAEMON", "install");
    const auto enabled = [&] { return status()["service"]["enabled"]; };
    for (const bool wanted : {false, true}) {
        SCOPED_TRACE(wanted);
        start_service();
        systemctl_run({wanted ? "enable" : "disable", std::string(core::kGatewayUnit)});
        ASSERT_EQ(enabled(), wanted);
        // A port change.
        const std::uint16_t next = test::free_loopback_port();
        auto moved = call("update_gateway_port", {{"port", next}});
        ASSERT_TRUE(moved) << moved.error();
        if (auto pid = systemctl.main_pid()) reaper.add(*pid);
        EXPECT_EQ(enabled(), wanted);
        // A repair: the unit names another port than the configuration.
        write_config(fmt::format(R"({{"gateway":{{"port":{},"auth":{{"token":"{}"}}}}}})", port, std::string(48, 'a')));
        auto started = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(enabled(), wanted);
        // A model save's onboarding with the daemon.
        auto saved = call("run_onboard", {{"authChoice", "custom-api-key"},
                                          {"apiKey", "sk-login-start-0123456789"},
                                          {"baseUrl", "http://127.0.0.1:9/v1"},
                                          {"modelId", "m"},
                                          {"compatibility", "openai"},
                                          {"port", port},
                                          {"installDaemon", true},
                                          {"openclawBin", nullptr}});
        ASSERT_TRUE(saved) << saved.error();
        if (auto pid = systemctl.main_pid()) reaper.add(*pid);
        EXPECT_EQ(enabled(), wanted);
        (void)core::gateway_service_action(*tc.platform.processes, "stop", 10s);
    }
    // Putting it back fails: the log says so.
    start_service();
    systemctl_run({"disable", std::string(core::kGatewayUnit)});
    knob("refuse_disable", "Failed to disable unit: Access denied\n");
    ASSERT_TRUE(call("update_gateway_port", {{"port", test::free_loopback_port()}}));
    if (auto pid = systemctl.main_pid()) reaper.add(*pid);
    EXPECT_TRUE(
        logged("⚠️ 无法恢复后台服务 openclaw-gateway.service 的登录自启动设置 (已禁用): systemctl "
               "--user "
               "disable: Failed to disable unit: Access denied"));
}

}  // namespace

namespace {

// A start or restart job that fails inside systemctl itself, in systemd's words: the failure
// says the unit's own cause beside them, and a restart, like a start, resets a failed unit first.
TEST_F(ServiceStateFixture, AJobThatFailsInsideSystemctlSaysTheUnitsCause) {
    knob("fail_job", "the control process exited with error code");
    const auto r = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Job for openclaw-gateway.service failed because the control process exited with error "
                             "code."),
              std::string::npos)
        << r.error();
    EXPECT_NE(r.error().find("原因: 主进程退出码 1"), std::string::npos) << r.error();
    unknob("fail_job");
    // The unit is failed now: the restart resets it before it asks for the restart.
    const auto again = commands::cli::restart_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_TRUE(again) << again.error();
    auto v = verbs();
    const auto reset = std::find(v.begin(), v.end(), "--user reset-failed");
    ASSERT_NE(reset, v.end());
    EXPECT_LT(reset, std::find(reset, v.end(), "--user restart"));
}

// A manager that stops answering while a start waits for the service's gateway: the start
// fails at the first question it leaves unanswered, not after all its probes.
TEST_F(ServiceStateFixture, AManagerThatFallsSilentDuringAStartFailsItAtOnce) {
    machine.env.set("FAKE_OPENCLAW_GATEWAY_LISTEN_DELAY_MS", "20000");
    waits.service_query_limit = 500ms;
    // The runs before the start's first look at the unit answer; every later one hangs.
    knob("silent_after", std::to_string(systemctl.calls().size() + 4));
    const auto began = std::chrono::steady_clock::now();
    const auto r = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
    EXPECT_NE(r.error().find("的状态无法查询"), std::string::npos) << r.error();
    unknob("silent_after");
}

}  // namespace
