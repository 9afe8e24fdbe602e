// The gateway commands against the real OpenClaw package of the local download mirror
// (tools/mirror): onboarding, start, status, a second onboarding while the gateway runs, a port
// change, stop, version and doctor.
// It needs minutes and the mirror's cache; without the cache it skips.

#include "deployment/child_process.hpp"
#include "deployment/gateway_process.hpp"
#include "deployment/install_tree.hpp"
#include "platform/environment.hpp"
#include "platform/listeners.hpp"
#include "platform/process.hpp"
#include "support/call.hpp"
#include "support/fake_openclaw.hpp"
#include "support/machine_env.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

using namespace vantrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A second onboarding beside a running gateway (onboard, then `config patch`) took over 180 s
// on a loaded machine: two OpenClaw command lines, each loading the whole package.
constexpr auto kOnboardLimit = 420s;  // up to 50 s on the very first run after an install, idle
constexpr auto kStartLimit = 300s;    // the start's own wait is about two minutes
constexpr auto kDoctorLimit = 240s;   // about 80 s while no gateway runs

// The mirror's cache folder, as tools/mirror/README.md names it, read from the environment
// the test was started with (before a test points HOME and XDG_CACHE_HOME elsewhere).
fs::path mirror_cache() {
    if (auto dir = platform::get_env_text("VANTRIX_MIRROR_CACHE"); dir && !dir->empty()) return *dir;
    if (auto xdg = platform::get_env_text("XDG_CACHE_HOME"); xdg && !xdg->empty())
        return fs::path(*xdg) / "vantrix-mirror";
    return fs::path(platform::get_env_text("HOME").value_or("/nonexistent")) / ".cache" / "vantrix-mirror";
}
const fs::path kCache = mirror_cache();
const bool kUnderCi = !platform::get_env_text("CI").value_or("").empty();

struct MirrorArchives {
    fs::path node;      // node-v<V>-linux-x64.tar.gz
    fs::path openclaw;  // openclaw-<O>.tar.gz
    fs::path deps;      // openclaw-deps-<O>-linux-x64.tar.gz
};

// A cache entry counts once its info.json is written and every file has its recorded size.
bool complete(const fs::path& entry) {
    std::ifstream in(entry / "info.json");
    if (!in) return false;
    try {
        const auto info = nlohmann::json::parse(in);
        if (!info.contains("files")) return fs::exists(entry / "SHASUMS256.txt");
        for (const auto& [_, f] : info.at("files").items())
            if (!fs::exists(entry / f.at("name").get<std::string>()) ||
                fs::file_size(entry / f.at("name").get<std::string>()) != f.at("size").get<std::uintmax_t>())
                return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// An entry of the real package from the npm registry, its dependencies installed: the other
// tests' fake packages are entries of the same cache too (named after the version they stand
// in for, with an empty dependencies archive).
bool real_package_entry(const fs::path& entry) {
    std::ifstream in(entry / "info.json");
    if (!in) return false;
    try {
        const auto info = nlohmann::json::parse(in);
        const auto& inputs = info.at("inputs");
        return inputs.at("openclaw").get<std::string>().starts_with("openclaw@") &&
               inputs.at("deps").at("install").get<bool>();
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<MirrorArchives> find_archives() {
    std::error_code ec;
    if (!fs::is_directory(kCache, ec)) return std::nullopt;
    MirrorArchives found;
    for (const auto& entry : fs::directory_iterator(kCache, ec)) {
        const auto name = entry.path().filename().string();
        if (!entry.is_directory() || name.ends_with(".lock") || !complete(entry.path())) continue;
        // The package comes from the entry of the registry's package (real_package_entry).
        fs::path package, deps;
        for (const auto& file : fs::directory_iterator(entry.path())) {
            const auto f = file.path().filename().string();
            if (name.starts_with("node-v") && f.starts_with("node-v") && f.ends_with("-linux-x64.tar.gz"))
                found.node = file.path();
            else if (name.starts_with("openclaw-") && f.starts_with("openclaw-deps-"))
                deps = file.path();
            else if (name.starts_with("openclaw-") && f.starts_with("openclaw-") && f.ends_with(".tar.gz"))
                package = file.path();
        }
        if (!package.empty() && !deps.empty() && real_package_entry(entry.path())) {
            found.openclaw = package;
            found.deps = deps;
        }
    }
    if (found.node.empty() || found.openclaw.empty() || found.deps.empty()) return std::nullopt;
    return found;
}

struct RealOpenClawTest : ::testing::Test {
    std::optional<MirrorArchives> archives = find_archives();
    test::MachineEnv machine;
    test::TestContext tc;
    test::ProcessReaper reaper;
    std::vector<std::uint16_t> ports;

    // The fake model provider on a port of its own: OpenClaw tries a replaced key against it.
    std::string provider_base;

    void SetUp() override {
        if (!archives) {
            // Under CI the real package must run: a missing mirror is a failure there.
            if (kUnderCi) FAIL() << "the local mirror's cache is absent under CI (" << kCache << ")";
            GTEST_SKIP() << "the local mirror's cache is absent (" << kCache
                         << "); build it with tools/mirror/build.sh";
        }
        // The deployment as installation leaves it: Node.js in tools, the package and its
        // prebuilt dependencies (modification times kept) in tools/openclaw/package.
        const auto tools = core::tree::tools_dir(machine.home);
        fs::create_directories(tools / "openclaw");
        untar(archives->node, tools);
        untar(archives->openclaw, tools / "openclaw");
        untar(archives->deps, core::tree::package_dir(machine.home));
        const auto node = test::system_node();
        ASSERT_TRUE(node);
        const auto port = test::free_loopback_port();
        platform::Command provider;
        provider.program = node->string();
        provider.args = {VANTRIX_FAKE_PROVIDER, "--port", std::to_string(port), "--max-lifetime", "1800"};
        auto pid = platform::make_system_process_runner()->start_detached(provider);
        ASSERT_TRUE(pid) << pid.error();
        reaper.add(*pid);
        ASSERT_TRUE(test::wait_for_port(port, true, 30s));
        provider_base = fmt::format("http://127.0.0.1:{}/v1", port);
    }
    void TearDown() override {
        // A gateway that restarted itself has a process id the log never showed.
        auto listeners = platform::make_system_listener_table();
        for (auto port : ports)
            for (auto pid : listeners->listener_pids(port)) reaper.add(pid);
    }

    void untar(const fs::path& archive, const fs::path& into) {
        platform::Command tar;
        tar.program = "tar";
        tar.args = {"-xzf", archive.string(), "-C", into.string()};
        auto out = tc.platform.processes->run(tar, platform::RunOptions::within(std::chrono::minutes(10)));
        ASSERT_TRUE(out && out->success()) << archive << ": " << (out ? out->stderr_text : out.error());
    }

    bridge::CommandResult call(const std::string& name, bridge::Json args, std::chrono::milliseconds limit) {
        auto r = test::call_command(tc.ctx, name, std::move(args), limit);
        for (const auto& line : tc.sink.log_lines())
            if (auto pid = test::started_gateway_pid({line})) reaper.add(*pid);
        return r;
    }
    bridge::Json onboard(const std::string& key, const std::string& model, std::uint16_t port,
                         std::optional<std::string> base = std::nullopt) {
        return {{"authChoice", "custom-api-key"},
                {"apiKey", key},
                {"baseUrl", base.value_or(provider_base)},
                {"modelId", model},
                {"compatibility", "openai"},
                {"port", port},
                {"installDaemon", false},
                {"openclawBin", nullptr}};
    }
    std::string log() const {
        std::string all;
        for (const auto& l : tc.sink.log_lines()) all += l + "\n";
        return all;
    }
};

TEST_F(RealOpenClawTest, OnboardStartOnboardAgainPortChangeStopVersionDoctor) {
    const auto port = test::free_loopback_port();
    ports.push_back(port);
    const bridge::Json none = {{"openclawBin", nullptr}};

    auto r = call("run_onboard", onboard("sk-real-first-1", "model-a", port), kOnboardLimit);
    ASSERT_TRUE(r) << r.error() << "\n" << log();
    const auto token = call("get_gateway_token", {}, 10s);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->get<std::string>().size(), 48u);
    EXPECT_EQ(*call("get_config_gateway_port", {}, 10s), port);

    r = call("start_gateway", none, kStartLimit);
    ASSERT_TRUE(r) << r.error() << "\n" << log();
    const auto status = call("check_gateway_status", none, 10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at("running"), true);
    EXPECT_EQ(status->at("port"), port);
    // The renamed gateway is still found, and since when it runs is known.
    EXPECT_TRUE(status->at("started_at_ms").is_number_unsigned()) << status->dump();

    // The dashboard's model save while the gateway runs: same provider, another key and model.
    const auto home = core::tree::openclaw_home(machine.home);
    test::write_text(home / "agents" / "main" / "sessions" / "kept.jsonl", "{}\n");
    r = call("run_onboard", onboard("sk-real-second-2", "model-b", port), kOnboardLimit);
    ASSERT_TRUE(r) << r.error() << "\n" << log();
    EXPECT_EQ(*call("get_configured_model", {}, 10s),
              (bridge::Json{{"apiKey", "sk-real-second-2"}, {"baseUrl", provider_base}, {"modelId", "model-b"}}));
    EXPECT_EQ(*call("get_gateway_token", {}, 10s), *token);
    EXPECT_TRUE(fs::exists(home / "agents" / "main" / "sessions" / "kept.jsonl"));
    EXPECT_TRUE(fs::exists(home / "workspace" / "AGENTS.md"));
    EXPECT_EQ(log().find("sk-real-second-2"), std::string::npos);
    EXPECT_EQ(call("check_gateway_status", none, 10s)->at("running"), true);
    {
        auto validate = tc.platform.processes->run(core::build_cli_command("openclaw", {"config", "validate"}),
                                                   platform::RunOptions::within(std::chrono::minutes(2)));
        ASSERT_TRUE(validate) << validate.error();
        EXPECT_EQ(validate->exit_code, 0) << validate->stdout_text << validate->stderr_text;
    }
    // The agent's model pins the key activated for it.
    const auto pinned = [&] {
        std::ifstream in(core::tree::config_file(machine.home));
        const auto doc = nlohmann::json::parse(in, nullptr, false);
        const nlohmann::json::json_pointer at("/agents/entries/main/model");
        return doc.contains(at) && doc.at(at).is_string() ? doc.at(at).get<std::string>() : std::string();
    };
    const auto second_pin = pinned();
    EXPECT_TRUE(second_pin.starts_with("custom-127-0-0-1-")) << second_pin;
    EXPECT_NE(second_pin.find("/model-b@"), std::string::npos) << second_pin;

    // `openclaw doctor --fix`, as a user runs it (with the gateway stopped: it refuses to repair
    // beside a running one), moves the keys into OpenClaw's own store; a key saved after it is
    // activated and pinned all the same.
    r = call("stop_gateway", none, 60s);
    ASSERT_TRUE(r) << r.error() << "\n" << log();
    {
        auto fixed =
            tc.platform.processes->run(core::build_cli_command("openclaw", {"doctor", "--fix", "--non-interactive"}),
                                       platform::RunOptions::within(kDoctorLimit));
        ASSERT_TRUE(fixed) << fixed.error();
        EXPECT_EQ(fixed->exit_code, 0) << fixed->stdout_text << fixed->stderr_text;
    }
    r = call("run_onboard", onboard("sk-real-third-3", "model-b", port), kOnboardLimit);
    ASSERT_TRUE(r) << r.error() << "\n" << log();
    const auto third_pin = pinned();
    EXPECT_NE(third_pin, second_pin);
    EXPECT_NE(third_pin.find("/model-b@"), std::string::npos) << third_pin;
    EXPECT_EQ(call("get_configured_model", {}, 10s)->at("apiKey"), "sk-real-third-3");
    EXPECT_EQ(log().find("sk-real-third-3"), std::string::npos);
    r = call("start_gateway", none, kStartLimit);
    ASSERT_TRUE(r) << r.error() << "\n" << log();

    // The newer version would come back on the old port after the change: it is ended there.
    const auto next = test::free_loopback_port();
    ports.push_back(next);
    ASSERT_TRUE(call("update_gateway_port", {{"port", next}}, 20s));
    r = call("restart_gateway", none, kStartLimit);
    ASSERT_TRUE(r) << r.error() << "\n" << log();
    EXPECT_TRUE(test::wait_for_port(port, false, 5s));
    EXPECT_EQ(call("check_gateway_status", none, 10s)->at("running"), true);

    // A save onto another provider while the gateway runs: OpenClaw's own configuration command,
    // which the running gateway applies itself, so nothing contends with it for OpenClaw's state.
    {
        std::string other = provider_base;
        other.replace(other.find("127.0.0.1"), 9, "localhost");
        const auto before = platform::make_system_listener_table()->listener_pids(next);
        const auto began = std::chrono::steady_clock::now();
        r = call("run_onboard", onboard("sk-real-other-4", "model-c", next, other), kOnboardLimit);
        ASSERT_TRUE(r) << r.error() << "\n" << log();
        std::cout << "the save onto another provider took "
                  << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()
                  << " s\n";
        EXPECT_EQ(call("get_configured_model", {}, 10s)->at("modelId"), "model-c");
        std::ifstream in(core::tree::config_file(machine.home));
        const auto doc = nlohmann::json::parse(in, nullptr, false);
        const auto id = "custom-localhost-" + other.substr(other.rfind(':') + 1, other.size() - other.rfind(':') - 4);
        EXPECT_EQ(doc["agents"]["defaults"]["model"]["primary"], id + "/model-c") << doc.dump();
        EXPECT_EQ(doc["models"]["providers"][id]["apiKey"], "sk-real-other-4");
        EXPECT_EQ(doc["gateway"]["port"], next);
        EXPECT_EQ(log().find("another OpenClaw process owns"), std::string::npos);
        EXPECT_EQ(log().find("sk-real-other-4"), std::string::npos);
        EXPECT_EQ(call("check_gateway_status", none, 10s)->at("running"), true);
        auto validate = tc.platform.processes->run(core::build_cli_command("openclaw", {"config", "validate"}),
                                                   platform::RunOptions::within(std::chrono::minutes(2)));
        ASSERT_TRUE(validate) << validate.error();
        EXPECT_EQ(validate->exit_code, 0) << validate->stdout_text << validate->stderr_text;
        std::cout << "listeners before the save: " << ::testing::PrintToString(before) << ", after: "
                  << ::testing::PrintToString(platform::make_system_listener_table()->listener_pids(next)) << "\n";
    }

    r = call("stop_gateway", none, 60s);
    ASSERT_TRUE(r) << r.error() << "\n" << log();
    EXPECT_TRUE(test::wait_for_port(next, false, 5s));
    EXPECT_EQ(call("check_gateway_status", none, 10s)->at("running"), false);

    const auto version = call("get_openclaw_version", none, 60s);
    ASSERT_TRUE(version) << version.error();
    EXPECT_TRUE(version->get<std::string>().starts_with("OpenClaw 2026.")) << *version;

    const auto doctor = call("run_doctor", none, kDoctorLimit);
    ASSERT_TRUE(doctor) << doctor.error();
    ASSERT_FALSE(doctor->empty());
    EXPECT_EQ(doctor->front().at("check"), "┌  OpenClaw doctor");
    // What the commands reported, for whoever reads a failure.
    std::cout << log();
}

// The real gateway's three ways a start ends: without a gateway token it refuses to bind and
// says so only in its own output, which the failure carries, at once rather than at the
// limit; beside a busy loop it is slow and still waited for; and when another program
// takes its port while it starts, it gives up and the start names that program.
TEST_F(RealOpenClawTest, NoTokenASlowStartAndAPortTakenMeanwhile) {
    const auto port = test::free_loopback_port();
    ports.push_back(port);
    tc.settings.default_gateway_port = port;
    const bridge::Json none = {{"openclawBin", nullptr}};

    // No token (as before onboarding ever ran), bound beyond the loopback address.
    test::write_text(core::tree::config_file(machine.home),
                     fmt::format(R"({{"gateway":{{"mode":"local","port":{},"bind":"lan"}}}})", port));
    auto r = call("start_gateway", none, kStartLimit);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Gateway 启动失败: Gateway 进程已退出 (PID: ")) << r.error();
    EXPECT_NE(r.error().find("Refusing to bind gateway"), std::string::npos) << r.error();

    ASSERT_TRUE(call("run_onboard", onboard("sk-real-slow-1", "model-a", port), kOnboardLimit)) << log();
    // One busy loop: with two on two cores beside the rest of the suite, the real gateway gave
    // up by itself ("state lease heartbeat did not become ready", maintenance required) before
    // our wait mattered; one still makes its start slow.
    std::vector<std::uint32_t> busy;
    for (int i = 0; i < 1; ++i) {
        platform::Command loop;
        loop.program = "sh";
        loop.args = {"-c", "while :; do :; done"};
        if (auto pid = tc.platform.processes->start(loop)) {
            busy.push_back(*pid);
            reaper.add(*pid);
        }
    }
    r = call("start_gateway", none, kStartLimit);
    for (auto pid : busy) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(r) << r.error() << "\n" << log();
    ASSERT_TRUE(call("stop_gateway", none, 60s));
    EXPECT_TRUE(test::wait_for_port(port, false, 5s));

    // Another program takes the port once the gateway's process exists.
    std::optional<std::uint32_t> other;
    std::thread taker([&] {
        for (int i = 0; i < 3000 && !fs::exists(core::gateway_start_file(machine.home)); ++i)
            std::this_thread::sleep_for(10ms);
        other = test::start_other_program(port, 600s);
    });
    r = call("start_gateway", none, kStartLimit);
    taker.join();
    ASSERT_TRUE(other);
    reaper.add(*other);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(fmt::format("Gateway 启动失败: 端口 {} 已被其他程序占用: ", port))) << r.error();
    EXPECT_NE(r.error().find("other-program"), std::string::npos) << r.error();
    EXPECT_FALSE(platform::process_has_ended(*other));
    std::cout << log();
}

// The process table of the machine, except that nothing can be ended through it: the gateway
// then outlives the stop's own ending, and the last resort decides.
struct UnendingListeners : platform::ListenerTable {
    std::unique_ptr<platform::ListenerTable> real = platform::make_system_listener_table();
    std::vector<std::uint32_t> listener_pids(std::uint16_t port) override { return real->listener_pids(port); }
    bool terminate(std::uint32_t) override { return false; }
    std::optional<platform::ProcessDetails> describe(std::uint32_t pid) override { return real->describe(pid); }
    std::vector<platform::ProcessDetails> user_processes() override { return real->user_processes(); }
};

// The real gateway renames its process (its command line shows "openclaw-gateway" only) and is
// still told apart as this deployment's: the status sees it running. When it outlives the
// stop's own ending, the last resort is OpenClaw's forced `gateway stop`; in a home that is not
// the account's (as in a test) OpenClaw manages no service and stops nothing, and the stop says
// so rather than calling it a success. Our own ending then stops it.
TEST_F(RealOpenClawTest, TheLastResortStopIsForcedAndNeverASuccessWhenItStopsNothing) {
    const auto port = test::free_loopback_port();
    ports.push_back(port);
    const bridge::Json none = {{"openclawBin", nullptr}};
    // A configuration as onboarding leaves it (a token, the loopback address), written here.
    test::write_text(core::tree::config_file(machine.home),
                     fmt::format(R"({{"gateway":{{"mode":"local","auth":{{"mode":"token","token":"{}"}},"port":{},)"
                                 R"("bind":"loopback"}}}})",
                                 std::string(48, 'a'), port));
    auto r = call("start_gateway", none, kStartLimit);
    ASSERT_TRUE(r) << r.error() << "\n" << log();
    EXPECT_EQ(call("check_gateway_status", none, 10s)->at("running"), true) << log();

    const auto real = tc.platform.listeners;
    tc.platform.listeners = std::make_shared<UnendingListeners>();
    r = call("stop_gateway", none, 120s);
    ASSERT_FALSE(r) << log();
    EXPECT_TRUE(r.error().starts_with("Gateway 停止失败: ")) << r.error();
    EXPECT_EQ(tc.sink.log_lines().back(), r.error());
    // Forced: OpenClaw got past its refusal of a shell that is not interactive.
    EXPECT_EQ(r.error().find("re-run with --force"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("non-default state dir"), std::string::npos) << r.error();
    EXPECT_TRUE(test::wait_for_port(port, true, 1s));

    tc.platform.listeners = real;
    r = call("stop_gateway", none, 60s);
    ASSERT_TRUE(r) << r.error() << "\n" << log();
    EXPECT_TRUE(test::wait_for_port(port, false, 5s));
    std::cout << log();
}

}  // namespace
