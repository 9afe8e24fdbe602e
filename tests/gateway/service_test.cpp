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

#include <fmt/format.h>

#include <algorithm>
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

TEST_F(ServiceFixture, WithoutAUserBusThereIsNoService) {
    write_our_unit();
    machine.env.set("FAKE_SYSTEMCTL_NO_BUS", "1");
    auto status = call("check_gateway_status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at("service_installed"), false);
    const auto r = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    if (auto pid = test::started_gateway_pid(tc.sink.log_lines())) reaper.add(*pid);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(logged("正在直接启动 Gateway 进程..."));
}

TEST_F(ServiceFixture, OnboardingThatCannotInstallTheServiceSucceedsAndSaysSo) {
    machine.env.set("FAKE_OPENCLAW_DAEMON", "fail");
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
    EXPECT_TRUE(cause.starts_with("System systemd ownership for openclaw-gateway.service could not be verified"))
        << cause;
    EXPECT_TRUE(logged("⚠️ 后台服务未安装: " + cause));
    EXPECT_TRUE(error_messages().empty());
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
    EXPECT_EQ(v.back(), "--user daemon-reload");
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

}  // namespace
