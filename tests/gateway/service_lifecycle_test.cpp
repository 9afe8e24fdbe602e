// The gateway's start, stop, restart and port change through this deployment's own service
// when the service manager or OpenClaw does not do what was asked: refusals in their own
// words, a unit left on its old port, a configuration that cannot be read, another program or
// a gateway of the program's own on the service's port, a hung service gateway, a restart that
// restarted nothing, and a manager that never answers. The manager is the stand-in systemctl.

#include "commands/cli_gateway.hpp"
#include "deployment/gateway_process.hpp"
#include "deployment/gateway_service.hpp"
#include "gateway_fixture.hpp"
#include "support/fake_systemctl.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <thread>

using namespace vantrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct ServiceLifecycle : test::FakeOpenClawFixture {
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
        waits.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        port = test::free_loopback_port();
        write_config(fmt::format(R"({{"gateway":{{"port":{},"auth":{{"token":"{}"}}}}}})", port, std::string(48, 'a')));
    }
    void TearDown() override {
        if (auto pid = systemctl.main_pid()) reaper.add(*pid);
    }

    void write_unit(const fs::path& script, std::uint16_t on) const {
        test::write_text(core::gateway_unit_file(machine.home),
                         fmt::format("[Unit]\nDescription=OpenClaw Gateway\n\n[Service]\nExecStart={} "
                                     "--max-old-space-size=8192 {} gateway --port {}\nRestart=always\nRestartSec=5\n\n"
                                     "[Install]\nWantedBy=default.target\n",
                                     (fake.node_dir / "node").string(), script.string(), on));
    }
    fs::path service_script() const { return fake.entry_script.parent_path() / "dist" / "index.js"; }
    void write_our_unit(std::uint16_t on) const { write_unit(service_script(), on); }

    std::uint32_t start_service(std::uint16_t on) {
        EXPECT_TRUE(core::gateway_service_action(*tc.platform.processes, "start"));
        const auto pid = systemctl.main_pid();
        EXPECT_TRUE(pid);
        if (pid) reaper.add(*pid);
        EXPECT_TRUE(test::wait_for_port(on, true, 15s));
        return pid.value_or(0);
    }
    // The systemctl verbs run, "show" left out.
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& c : systemctl.calls()) {
            const auto verb = c.substr(0, c.find(' ', c.find(' ') + 1));
            if (verb != "--user show") out.push_back(verb);
        }
        return out;
    }
    long shows() const {
        const auto c = systemctl.calls();
        return std::count_if(c.begin(), c.end(), [](const auto& l) { return l.starts_with("--user show"); });
    }
    bool logged(std::string_view line) const {
        const auto l = tc.sink.log_lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
    bool installed() const {
        const auto runs = openclaw_runs();
        return std::any_of(runs.begin(), runs.end(), [](const auto& r) { return r.size() > 1 && r[1] == "install"; });
    }
};

constexpr std::string_view kMasked = "Unit openclaw-gateway.service is masked.";

// The service manager refuses in its own words: a start fails at once with them, a stop too,
// and a port change does not go on as if the service had stopped.
TEST_F(ServiceLifecycle, AManagersRefusalIsTheAnswerInItsOwnWords) {
    write_our_unit(port);
    const auto main = start_service(port);
    machine.env.set("FAKE_SYSTEMCTL_FAIL_ACTION", std::string(kMasked));

    const auto stopped = commands::cli::stop_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), fmt::format("Gateway 停止失败: 无法停止后台服务 {}: Failed to stop {}: {}",
                                           core::kGatewayUnit, core::kGatewayUnit, kMasked));
    EXPECT_EQ(systemctl.main_pid(), main);

    const std::uint16_t next = test::free_loopback_port();
    const auto moved = call("update_gateway_port", {{"port", next}});
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().find(std::string(kMasked)), std::string::npos) << moved.error();
    EXPECT_EQ(config()["gateway"]["port"], port);
    EXPECT_FALSE(installed());
    EXPECT_EQ(systemctl.main_pid(), main);  // not ended behind its manager's back

    ASSERT_TRUE(core::gateway_service_action(*tc.platform.processes, "stop").error().find(kMasked) !=
                std::string::npos);
    machine.env.unset("FAKE_SYSTEMCTL_FAIL_ACTION");
    ASSERT_TRUE(core::gateway_service_action(*tc.platform.processes, "stop"));
    ASSERT_TRUE(test::wait_for_port(port, false, 10s));
    machine.env.set("FAKE_SYSTEMCTL_FAIL_ACTION", std::string(kMasked));
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart);
        const auto r = restart ? commands::cli::restart_gateway_with(tc.ctx, "openclaw", waits)
                               : commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  fmt::format("Gateway 启动失败: 无法{}后台服务 {}: Failed to {} {}: {}", restart ? "重启" : "启动",
                              core::kGatewayUnit, restart ? "restart" : "start", core::kGatewayUnit, kMasked));
        EXPECT_EQ(tc.sink.log_lines().back(), r.error());
    }
    EXPECT_FALSE(systemctl.main_pid());
    EXPECT_FALSE(core::recorded_gateway_start(machine.home));  // no gateway of the program's own beside it
}

// OpenClaw's `gateway install` says it succeeded but left the unit on the old port: the port
// save fails and the configuration keeps the old port.
TEST_F(ServiceLifecycle, AUnitLeftOnTheOldPortFailsThePortSave) {
    write_our_unit(port);
    start_service(port);
    machine.env.set("FAKE_OPENCLAW_INSTALL_KEEP_UNIT", "1");
    const std::uint16_t next = test::free_loopback_port();
    const auto r = call("update_gateway_port", {{"port", next}});
    if (auto pid = systemctl.main_pid()) reaper.add(*pid);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("更新后台服务失败: {} 中的端口未更新为 {}",
                                     core::gateway_unit_file(machine.home).string(), next));
    EXPECT_EQ(config()["gateway"]["port"], port);
}

// A configuration that neither this program nor OpenClaw can read: the service's gateway would
// exit at once (78). A start or a restart refuses before anything is stopped or written, naming
// the file and OpenClaw's own words; a running gateway keeps running.
TEST_F(ServiceLifecycle, AnUnreadableConfigurationRefusesBeforeAnythingIsStopped) {
    const std::uint16_t served = test::free_loopback_port();
    write_our_unit(served);
    const auto main = start_service(served);
    for (const char* broken : {"{ not json", ""}) {
        SCOPED_TRACE(broken);
        write_config(broken);
        const auto before = actions();
        for (const bool restart : {false, true}) {
            const auto r = restart ? commands::cli::restart_gateway_with(tc.ctx, "openclaw", waits)
                                   : commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(restart ? "Gateway 重启失败: 配置文件 " : "Gateway 启动失败: 配置文件 "))
                << r.error();
            EXPECT_NE(r.error().find(core::tree::config_file(machine.home).string()), std::string::npos) << r.error();
            EXPECT_NE(r.error().find("OpenClaw: Config invalid: ~/.openclaw/openclaw.json"), std::string::npos)
                << r.error();
        }
        EXPECT_EQ(actions(), before);
        EXPECT_FALSE(installed());
        EXPECT_EQ(systemctl.main_pid(), main);
        EXPECT_TRUE(test::wait_for_port(served, true, 1s));
    }
}

// Another program on the service's port: the start fails at once, naming it, and asks the
// service manager to start nothing.
TEST_F(ServiceLifecycle, AnotherProgramOnTheServicesPortFailsTheStartAtOnce) {
    write_our_unit(port);
    const auto other = test::start_other_program(port);
    ASSERT_TRUE(other);
    reaper.add(*other);
    const auto r = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(fmt::format("Gateway 启动失败: 端口 {} 已被其他程序占用: other-program", port)))
        << r.error();
    EXPECT_NE(r.error().find(fmt::format("(PID {})", *other)), std::string::npos);
    EXPECT_TRUE(actions().empty());
    EXPECT_FALSE(platform::process_has_ended(*other));
}

// A unit that runs the deployment's node on another installation's OpenClaw is not this
// deployment's service: the start is the program's own, and the stop leaves the unit alone.
TEST_F(ServiceLifecycle, AUnitOnAnotherInstallationsScriptIsNotOurs) {
    const auto other = test::install_fake_openclaw_command(machine.root / "other-install");
    (void)other;
    write_unit(machine.root / "other-install" / "fake-openclaw-package" / "dist" / "index.js", port);
    auto status = call("check_gateway_status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at("service_installed"), false);
    const auto r = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    if (auto pid = test::started_gateway_pid(tc.sink.log_lines())) reaper.add(*pid);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(logged("正在直接启动 Gateway 进程..."));
    ASSERT_TRUE(commands::cli::stop_gateway_with(tc.ctx, "openclaw", waits));
    EXPECT_TRUE(actions().empty());
}

// The unit is not up and a gateway of the program's own holds the service's port: a restart
// ends that one first and answers only once the service's own gateway (the manager's main
// process) answers; one whose manager restarts nothing is no restart.
TEST_F(ServiceLifecycle, ARestartIsOnlyASuccessWhenTheServicesNewGatewayAnswers) {
    write_our_unit(port);
    platform::Command cmd;
    cmd.program = (fake.node_dir / "node").string();
    cmd.args = {fake.entry_script.string(), "gateway", "--allow-unconfigured"};
    const auto direct = platform::make_system_process_runner()->start_detached(cmd);
    ASSERT_TRUE(direct);
    reaper.add(*direct);
    ASSERT_TRUE(test::wait_for_port(port, true, 15s));

    const auto r = commands::cli::restart_gateway_with(tc.ctx, "openclaw", waits);
    const auto main = systemctl.main_pid();
    if (main) reaper.add(*main);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(logged(fmt::format("正在终止不属于后台服务的 Gateway 进程 (PID: {})...", *direct)));
    EXPECT_TRUE(platform::process_has_ended(*direct));
    ASSERT_TRUE(main);
    const auto owners = core::port_owners(*tc.platform.listeners, port, machine.home);
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0].pid, *main);

    // A manager that takes the restart but restarts nothing: the same gateway answers.
    machine.env.set("FAKE_SYSTEMCTL_STOP_NOOP", "1");
    waits.readiness_probes = 5;
    const auto again = commands::cli::restart_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("Gateway 启动失败: 后台服务 openclaw-gateway.service 在 ")) << again.error();
    EXPECT_EQ(systemctl.main_pid(), main);
}

// The service's gateway holds its port and does not answer: a start restarts it through the
// service manager instead of waiting for it.
TEST_F(ServiceLifecycle, AHungServiceGatewayIsRestartedThroughItsManager) {
    write_our_unit(port);
    machine.env.set("FAKE_OPENCLAW_GATEWAY_SILENT_MS", "600000");
    const auto hung = start_service(port);
    machine.env.unset("FAKE_OPENCLAW_GATEWAY_SILENT_MS");
    waits.hung_after = 0ms;
    waits.hung_rule = {0ms, 1};  // one miss is enough here
    waits.answer_timeout = 300ms;
    const auto r = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    const auto main = systemctl.main_pid();
    if (main) reaper.add(*main);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(
        logged(fmt::format("Gateway 进程 (PID: {}) 占用端口 {} 但没有应答，正在通过后台服务重启它...", hung, port)));
    ASSERT_TRUE(main);
    EXPECT_NE(*main, hung);
    EXPECT_TRUE(platform::process_has_ended(hung));
    EXPECT_EQ(actions(), (std::vector<std::string>{"--user start", "--user restart"}));
}

// A service manager that never answers: the stop asks it a bounded number of times (once for
// the unit, once more at most while telling the port's owner apart), never at each look of a
// watch, and fails saying the manager did not answer.
TEST_F(ServiceLifecycle, AManagerThatNeverAnswersHoldsTheStopOnlyBriefly) {
    write_our_unit(port);
    start_service(port);
    machine.env.set("FAKE_SYSTEMCTL_SHOW_HANG", "1");
    waits.service_query_limit = 500ms;
    const auto r = commands::cli::stop_gateway_with(tc.ctx, "openclaw", waits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("Gateway 停止失败: 后台服务 {} 的服务管理器未应答 (systemctl --user show 超过 1 "
                                     "秒未应答，已终止)，无法确认 Gateway 已停止",
                                     core::kGatewayUnit));
    EXPECT_LE(shows(), 3);  // the test's own start asked once
    EXPECT_TRUE(actions() == std::vector<std::string>{"--user start"});
}

}  // namespace
