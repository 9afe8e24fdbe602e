// check_gateway_status and open_dashboard: what counts as a running gateway on 127.0.0.1.

#include "base/loopback_http.hpp"
#include "deployment/install_tree.hpp"
#include "platform/files.hpp"
#include "platform/listeners.hpp"
#include "platform/opener.hpp"
#include "support/call.hpp"
#include "support/fake_openclaw.hpp"
#include "support/gateway_servers.hpp"
#include "support/machine_env.hpp"
#include "support/machine_fakes.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace vantrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct StatusFixture : ::testing::Test {
    test::MachineEnv machine;
    test::TestContext tc;
    std::shared_ptr<test::FakeListenerTable> listeners = std::make_shared<test::FakeListenerTable>();

    void SetUp() override { tc.platform.listeners = listeners; }
    // The listener on `port` is this deployment's OpenClaw.
    void ours_on(std::uint16_t port) {
        listeners->by_port[port] = {4242};
        listeners->deployment_node(4242, machine.home);
    }

    void configure_port(std::uint16_t port) {
        test::write_text(core::tree::config_file(machine.home), fmt::format(R"({{"gateway":{{"port":{}}}}})", port));
    }
    bridge::Json status(bridge::Json args = bridge::Json::object()) {
        auto r = test::call_command(tc.ctx, "check_gateway_status", std::move(args));
        EXPECT_TRUE(r);
        return r ? *r : bridge::Json();
    }
};

// The fake table's processes began one clock tick after boot.
// Without a unit of this deployment: no service, nothing asked of a service manager.
// `state` defaults to what `running` says; `configured` is the port of a readable configuration.
bridge::Json expected(bool running, std::uint16_t port, std::string state = "",
                      std::optional<std::uint16_t> configured = std::nullopt) {
    const auto started = platform::start_time_epoch_ms(1);
    if (state.empty()) state = running ? "running" : "stopped";
    return bridge::Json{{"running", running},
                        {"port", port},
                        {"pid", nullptr},
                        {"started_at_ms", running && started ? bridge::Json(*started) : bridge::Json(nullptr)},
                        {"state", state},
                        {"ours_listening", state == "unanswered"},
                        {"serving_port", port},
                        {"configured_port", bridge::Json(configured.value_or(port))},
                        {"own_gateway", nullptr},
                        {"service_installed", false},
                        {"service", nullptr},
                        {"service_error", nullptr},
                        {"service_behind", false}};
}

TEST_F(StatusFixture, AnyHttpAnswerMeansRunning) {
    for (int code : {200, 404, 500}) {
        auto server = test::LoopbackServer::answering(code);
        configure_port(server->port());
        ours_on(server->port());
        EXPECT_EQ(status(), expected(true, server->port())) << code;
        ASSERT_EQ(server->requests().size(), 1u);
        EXPECT_TRUE(server->requests()[0].starts_with("GET / HTTP/1.1\r\n")) << server->requests()[0];
    }
    EXPECT_EQ(tc.sink.log_lines(), std::vector<std::string>(3, "正在检查 Gateway 状态..."));
}

TEST_F(StatusFixture, NothingListeningMeansNotRunning) {
    const auto port = test::free_loopback_port();
    configure_port(port);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(status({{"openclawBin", "/no/such/openclaw"}}), expected(false, port));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(StatusFixture, WithoutAConfiguredPortTheDefaultIsProbed) {
    // The default port is the settings' (18789 in the program); here the test's own server.
    auto server = test::LoopbackServer::answering(200);
    tc.settings.default_gateway_port = server->port();
    ours_on(server->port());
    auto answer = expected(true, server->port());
    answer["configured_port"] = nullptr;  // no configuration names it
    EXPECT_EQ(status({{"openclawBin", nullptr}}), answer);
    EXPECT_EQ(server->requests().size(), 1u);
}

// Running means answering: a gateway of ours that holds the port but says nothing within the
// 2.5 s wait is not running (it is starting until it has missed repeatedly for a while), one
// that answers late but within it is; a listener that is not ours is no gateway either way.
TEST_F(StatusFixture, AListenerRunsOnlyWhenOursAndAnsweringWithinTheWait) {
    auto silent = test::LoopbackServer::silent();
    configure_port(silent->port());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(status(), expected(false, silent->port()));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 2400ms);
    EXPECT_LT(took, 6s);
    ours_on(silent->port());
    EXPECT_EQ(status(), expected(false, silent->port(), "starting"));

    auto late = test::LoopbackServer::answering_after(1500ms, 200);
    configure_port(late->port());
    EXPECT_EQ(status(), expected(false, late->port()));
    ours_on(late->port());
    EXPECT_EQ(status(), expected(true, late->port()));
}

TEST_F(StatusFixture, AListenerThatClosesAtOnceIsNotRunning) {
    auto server = test::LoopbackServer::closing();
    configure_port(server->port());
    ours_on(server->port());
    EXPECT_EQ(status(), expected(false, server->port(), "starting"));
    EXPECT_EQ(server->connections(), 1u);
}

// A proxy that answers for every address must not make a dead gateway look alive: requests to
// 127.0.0.1 never go through one.
TEST_F(StatusFixture, ProxiesAreBypassedForTheLoopbackGateway) {
    auto proxy = test::LoopbackServer::answering(502);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        machine.env.set(name, proxy->url());
    machine.env.set("no_proxy", "");
    machine.env.set("NO_PROXY", "");
    const auto port = test::free_loopback_port();
    configure_port(port);
    EXPECT_EQ(status(), expected(false, port));

    auto gateway = test::LoopbackServer::answering(200);
    configure_port(gateway->port());
    ours_on(gateway->port());
    EXPECT_EQ(status(), expected(true, gateway->port()));
    EXPECT_EQ(proxy->connections(), 0u);
    EXPECT_EQ(gateway->connections(), 1u);
}

// An answer from another program, or from a listener the process table cannot name, is no
// running gateway; the log says what answers there.
TEST_F(StatusFixture, AnAnswerFromAnotherProgramIsNotRunning) {
    auto server = test::LoopbackServer::answering(200);
    const auto port = server->port();
    configure_port(port);
    listeners->by_port[port] = {77};
    listeners->other_program(77, "python3 -m http.server");
    EXPECT_EQ(status(), expected(false, port));
    listeners->by_port[port] = {78};  // not described: another user's
    EXPECT_EQ(status(), expected(false, port));
    listeners->by_port.clear();
    EXPECT_EQ(status(), expected(false, port));
    EXPECT_EQ(tc.sink.log_lines(),
              (std::vector<std::string>{
                  "正在检查 Gateway 状态...",
                  fmt::format("⚠️ 端口 {} 上应答的是 python3 -m http.server (PID 77)，不是本部署的 OpenClaw", port),
                  "正在检查 Gateway 状态...",
                  fmt::format("⚠️ 端口 {} 上应答的是 PID 78，不是本部署的 OpenClaw", port),
                  "正在检查 Gateway 状态...",
                  fmt::format("⚠️ 端口 {} 上应答的程序无法识别，不是本部署的 OpenClaw", port),
              }));
    // Without a home folder nothing is this deployment's.
    ours_on(port);
    tc.settings.default_gateway_port = port;
    machine.env.unset("HOME");
    machine.env.unset("USERPROFILE");
    EXPECT_EQ(status().at("running"), false);
}

// Late is told apart from nothing there: a listener that took the connection but gave no head
// in time, against one that refused it or closed it without HTTP.
TEST(LoopbackHttp, AProbeTellsALateAnswerFromNothingThere) {
    using Outcome = core::LoopbackProbe::Outcome;
    auto answering = test::LoopbackServer::answering(404);
    auto silent = test::LoopbackServer::silent();
    auto closing = test::LoopbackServer::closing();
    const auto probe = [](std::uint16_t port) { return core::loopback_http_probe(port, "/", 500ms); };
    EXPECT_EQ(probe(answering->port()).outcome, Outcome::answered);
    EXPECT_EQ(probe(answering->port()).status, 404);
    EXPECT_EQ(probe(silent->port()).outcome, Outcome::no_answer_in_time);
    EXPECT_FALSE(probe(silent->port()).status);
    EXPECT_EQ(probe(closing->port()).outcome, Outcome::unreachable);
    EXPECT_EQ(probe(test::free_loopback_port()).outcome, Outcome::unreachable);
}

TEST(LoopbackHttp, OnlyAStatusLineMakesAnAnswer) {
    auto server = test::LoopbackServer::answering(302);
    EXPECT_EQ(core::loopback_http_status(server->port(), "/", 3s), 302);
}

TEST_F(StatusFixture, OpenDashboardHandsTheAddressToTheOpener) {
    auto opener = std::make_shared<test::FakeOpener>();
    tc.platform.opener = opener;
    configure_port(20000);  // not read: the argument decides
    auto r = test::call_command(tc.ctx, "open_dashboard", {{"port", 18789}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(opener->opened, std::vector<std::string>{"http://127.0.0.1:18789/"});
    EXPECT_TRUE(tc.sink.events().empty());

    // Port 0 is refused, as by the other commands that take a port; nothing is opened.
    r = test::call_command(tc.ctx, "open_dashboard", {{"port", 0}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid args `port` for command `open_dashboard`: invalid value: integer `0`, expected a port from 1 to "
              "65535");
    EXPECT_EQ(opener->opened.size(), 1u);

    opener->error = "xdg-open: not found (os error 2)";
    r = test::call_command(tc.ctx, "open_dashboard", {{"port", 1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "打开浏览器失败: xdg-open: not found (os error 2)");
}

// The system's opener: one that ends with a failure status is a failure of the command, one
// that hands the address on (exit 0) is not.
TEST_F(StatusFixture, AnOpenerThatFailsIsReported) {
    const auto record = machine.root / "opened";
    const auto opener = machine.root / "opener";
    test::write_text(opener, "#!/bin/sh\necho \"$1\" >> '" + record.string() + "'\nexit \"${OPENER_EXIT:-0}\"\n");
    fs::permissions(opener, fs::perms::owner_all);
    machine.env.set("VANTRIX_OPENER", opener.string());
    tc.platform.opener = platform::make_system_opener(tc.platform.processes);

    machine.env.set("OPENER_EXIT", "3");
    auto r = test::call_command(tc.ctx, "open_dashboard", {{"port", 40000}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "打开浏览器失败: " + opener.string() + " 退出码 3");

    machine.env.set("OPENER_EXIT", "0");
    r = test::call_command(tc.ctx, "open_dashboard", {{"port", 40001}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(platform::read_file(record).value_or(""), "http://127.0.0.1:40000/\nhttp://127.0.0.1:40001/\n");
}

}  // namespace
