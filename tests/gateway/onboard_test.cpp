// run_onboard: the argument list, the masked log, the outcome rules, and a second onboarding
// that changes the key and the model while keeping the token, the workspace and the sessions;
// the time limits of OpenClaw's command-line runs, and the secrets masked in their output.

#include "commands/cleanup.hpp"
#include "commands/cli.hpp"
#include "commands/cli_gateway.hpp"
#include "commands/cli_onboard.hpp"
#include "deployment/child_process.hpp"
#include "deployment/gateway_port.hpp"
#include "gateway_fixture.hpp"
#include "platform/listeners.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <future>
#include <regex>
#include <thread>

using namespace vantrix;
namespace fs = std::filesystem;
using commands::cli::OnboardRequest;

namespace {

const std::vector<std::string> kFixed = {"onboard", "--non-interactive", "--accept-risk", "--mode",
                                         "local",   "--auth-choice",     "CHOICE",        "--gateway-port",
                                         "18789",   "--gateway-bind",    "loopback",      "--daemon-runtime",
                                         "node",    "--skip-skills",     "--skip-health"};

std::vector<std::string> fixed_with(std::string choice, std::vector<std::string> tail) {
    auto args = kFixed;
    args[6] = std::move(choice);
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

TEST(OnboardArguments, TableOfChoices) {
    struct Case {
        OnboardRequest request;
        std::vector<std::string> tail;
    };
    auto req = [](std::string choice, std::optional<std::string> key) {
        OnboardRequest r;
        r.auth_choice = std::move(choice);
        r.api_key = std::move(key);
        r.port = 18789;
        r.base_url = "https://api.example/v1";
        r.model_id = "m-1";
        r.compatibility = "openai";
        return r;
    };
    auto custom_without = [&](bool key, bool base, bool model, bool compat) {
        auto r = req("custom-api-key", key ? std::optional<std::string>("sk") : std::nullopt);
        if (!base) r.base_url.reset();
        if (!model) r.model_id.reset();
        if (!compat) r.compatibility.reset();
        return r;
    };
    auto daemon = req("skip", std::nullopt);
    daemon.install_daemon = true;
    const Case cases[] = {
        {req("skip", "sk"), {}},
        {daemon, {"--install-daemon"}},
        // Every key goes in the child's environment, never on its command line.
        {req("zai-api-key", "sk"), {"--secret-input-mode", "plaintext"}},
        {req("zai-coding-cn", "sk"), {"--secret-input-mode", "plaintext"}},
        {req("zai-coding-cn", std::nullopt), {}},
        {req("custom-api-key", "sk"),
         {"--secret-input-mode", "plaintext", "--custom-base-url", "https://api.example/v1", "--custom-model-id", "m-1",
          "--custom-compatibility", "openai"}},
        {custom_without(false, true, false, true),
         {"--custom-base-url", "https://api.example/v1", "--custom-compatibility", "openai"}},
        {custom_without(true, false, false, false), {"--secret-input-mode", "plaintext"}},
        {req("custom-api-key", ""),
         {"--secret-input-mode", "plaintext", "--custom-base-url", "https://api.example/v1", "--custom-model-id", "m-1",
          "--custom-compatibility", "openai"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commands::cli::build_onboard_args(c.request), fixed_with(c.request.auth_choice, c.tail))
            << c.request.auth_choice;
    }
    // The names the real OpenClaw reads; without a key of the caller's, one the program's own
    // environment holds is not passed on either.
    using Env = std::vector<platform::EnvChange>;
    const struct {
        OnboardRequest request;
        Env env;
    } env_cases[] = {
        {req("custom-api-key", "sk"), {{"CUSTOM_API_KEY", "sk"}}},
        {req("custom-api-key", std::nullopt), {{"CUSTOM_API_KEY", std::nullopt}}},
        {req("zai-api-key", "sk"), {{"ZAI_API_KEY", "sk"}, {"Z_AI_API_KEY", std::nullopt}}},
        {req("zai-coding-cn", std::nullopt), {{"ZAI_API_KEY", std::nullopt}, {"Z_AI_API_KEY", std::nullopt}}},
        {req("skip", "sk"), {}},
    };
    for (const auto& c : env_cases)
        EXPECT_EQ(commands::cli::onboard_key_env(c.request), c.env) << c.request.auth_choice;
    auto port0 = req("skip", std::nullopt);
    port0.port = 0;
    EXPECT_EQ(commands::cli::build_onboard_args(port0)[8], "0");
}

TEST(OnboardArguments, TheDisplayedLineMasksTheKeyWhereverItStands) {
    const std::vector<std::string> args = {
        "onboard", "--custom-api-key", "k3y-0123456", "--custom-base-url", "https://k3y-0123456.example/v1",
        "__none__"};
    EXPECT_EQ(commands::cli::displayed_onboard_line(args, "k3y-0123456"),
              "onboard --custom-api-key *** --custom-base-url https://***.example/v1 __none__");
    // Without a key the placeholder takes its place; the key option's value is masked by where it stands.
    EXPECT_EQ(commands::cli::displayed_onboard_line(args, std::nullopt),
              "onboard --custom-api-key *** --custom-base-url https://k3y-0123456.example/v1 ***");
    // A key too short to be told from other text (a local server's "1") stars nothing else.
    EXPECT_EQ(commands::cli::displayed_onboard_line({"onboard", "--gateway-port", "18781"}, "1"),
              "onboard --gateway-port 18781");
}

TEST(OnboardOutcome, GatewayNotReadyWords) {
    struct Case {
        std::string out, err;
        bool not_ready;
    } cases[] = {
        {"", "Error: gateway closed (1006 abnormal closure (no close frame)): no close reason", true},
        {"code 910065", "", true},
        {"", "ABNORMAL CLOSURE", true},
        {"No Close Reason given", "", true},
        {"Gateway starting", "WebSocket refused", true},
        {"gateway", "web socket", false},
        {"", "Gateway did not become reachable at ws://127.0.0.1:18789.", false},
        {"", "Replacement credential saved but inactive.", false},
        {"", "", false},
        // The Kelvin sign lower-cases to the letter k.
        {"GATEWAY", "WEBSOC\u212AET", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commands::cli::is_gateway_not_ready(c.out, c.err), c.not_ready) << c.out << " | " << c.err;
}

TEST(OnboardOutcome, TheRefusalNamesTheInactiveProfile) {
    const auto r = commands::cli::refused_replacement(
        "Replacement credential saved but inactive. Your connection is unchanged. Test and activate it with:\n"
        "openclaw models auth activate 'custom-127-0-0-1-9:setup-0bd6' --agent main\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->profile, "custom-127-0-0-1-9:setup-0bd6");
    EXPECT_EQ(r->provider_id, "custom-127-0-0-1-9");
    EXPECT_EQ(r->agent, "main");
    EXPECT_FALSE(commands::cli::refused_replacement("openclaw models auth activate x:y --agent main"));
    EXPECT_FALSE(commands::cli::refused_replacement("Replacement credential saved but inactive."));
}

// The run_onboard failure for a key OpenClaw does not use.
std::string key_not_active(std::string_view cause) {
    return fmt::format(
        "新的 API Key 未被 OpenClaw 启用（{}），OpenClaw 仍在使用原来的 Key。请检查 API Key、API "
        "地址和模型名称后重新保存。",
        cause);
}

// A failed OpenClaw run as run_onboard tells it: the program's sentence, then OpenClaw's words
// after an empty line.
std::string openclaw_failed(std::string_view what, int code, std::string_view words) {
    std::string text = fmt::format("OpenClaw 未能保存配置（openclaw {} 退出码 {}）。", what, code);
    if (!words.empty()) text += fmt::format("\n\n{}", words);
    return text;
}

// OpenClaw's own advice beside a background service it could not install.
TEST(OnboardOutcome, TheServiceFailuresFixLine) {
    using commands::cli::service_install_fix;
    const std::string esc(1, '\x1B');
    EXPECT_EQ(service_install_fix("", "Gateway service install is unavailable because …\n  " + esc +
                                          "[33mFix: rerun without `--install-daemon`." + esc + "[0m\n"),
              "Fix: rerun without `--install-daemon`.");
    EXPECT_EQ(service_install_fix("Fix: from stdout\n", ""), "Fix: from stdout");
    EXPECT_FALSE(service_install_fix("Gateway service install failed: no bus\nTip: rerun it\n", "not a Fix: line"));
    const auto long_fix = service_install_fix("", "Fix: " + std::string(2000, 'x'));
    ASSERT_TRUE(long_fix);
    EXPECT_LE(long_fix->size(), commands::cli::kServiceCauseBytes + 3);
}

struct OnboardFixture : test::FakeOpenClawFixture {
    // The key the agent "main" goes out with, as the newer OpenClaw picks it: the profile its
    // model pins, else a stored profile of the provider that is no inactive copy, else the
    // configuration's key.
    // `openclaw doctor --fix`, as the user runs it outside the program.
    void doctor_fix() {
        auto fixed = tc.platform.processes->run(core::build_cli_command("openclaw", {"doctor", "--fix"}),
                                                platform::RunOptions::within(std::chrono::seconds(60)));
        ASSERT_TRUE(fixed && fixed->success());
    }
    std::string effective_key() {
        const auto text = [](const nlohmann::json& j, const std::string& at) {
            const nlohmann::json::json_pointer ptr(at);
            return j.contains(ptr) && j.at(ptr).is_string() ? j.at(ptr).get<std::string>() : std::string();
        };
        const auto doc = config();
        const auto store_file = core::tree::openclaw_home(machine.home) / "fake-auth-profiles.json";
        const auto store = fs::exists(store_file) ? nlohmann::json::parse(std::ifstream(store_file))
                                                  : nlohmann::json{{"profiles", nlohmann::json::object()}};
        const auto own = text(doc, "/agents/entries/main/model");
        const auto primary = own.empty() ? text(doc, "/agents/defaults/model/primary") : own;
        if (const auto at = primary.find('@'); at != std::string::npos)
            return text(store, "/profiles/" + primary.substr(at + 1) + "/key");
        const auto provider = primary.substr(0, primary.find('/'));
        for (const auto& [id, p] : store["profiles"].items())
            if (text(p, "/provider") == provider && !p.contains("setup")) return text(p, "/key");
        return text(doc, "/models/providers/" + provider + "/apiKey");
    }
    bridge::Json custom(std::string key, std::string model, std::string base = "http://127.0.0.1:9/v1") {
        return {{"authChoice", "custom-api-key"}, {"apiKey", key}, {"baseUrl", base},        {"modelId", model},
                {"compatibility", "openai"},      {"port", 18789}, {"installDaemon", false}, {"openclawBin", nullptr}};
    }
    bool no_line_holds(const std::string& secret) {
        for (const auto& e : tc.sink.events())
            if (e.payload.find(secret) != std::string::npos) return false;
        return true;
    }
};

TEST_F(OnboardFixture, AFirstOnboardingWritesTheConfiguration) {
    const auto r = call("run_onboard", custom("sk-first-1", "model-a"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, true);
    const auto lines = tc.sink.log_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "正在执行 openclaw onboard --non-interactive ...");
    EXPECT_EQ(lines[1],
              "命令: openclaw onboard --non-interactive --accept-risk --mode local --auth-choice custom-api-key "
              "--gateway-port 18789 --gateway-bind loopback --daemon-runtime node --skip-skills --skip-health "
              "--secret-input-mode plaintext --custom-base-url http://127.0.0.1:9/v1 "
              "--custom-model-id model-a --custom-compatibility openai");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Updated config: ~/.openclaw/openclaw.json"), lines.end());
    EXPECT_EQ(lines.back(), "openclaw onboard 执行成功 ✅");
    EXPECT_TRUE(no_line_holds("sk-first-1"));

    ASSERT_EQ(openclaw_runs().size(), 1u);
    EXPECT_EQ(openclaw_runs()[0][0], "onboard");
    const auto runs = openclaw_runs();
    for (const auto& a : runs[0]) EXPECT_EQ(a.find("sk-first-1"), std::string::npos) << a;
    EXPECT_EQ(*call("get_configured_model"),
              (bridge::Json{{"apiKey", "sk-first-1"}, {"baseUrl", "http://127.0.0.1:9/v1"}, {"modelId", "model-a"}}));
    EXPECT_EQ(call("get_gateway_token")->get<std::string>().size(), 48u);
}

// The newer OpenClaw refuses to onboard again over a provider in use and saves the new key
// inactive; it is activated as OpenClaw says, the model goes in through its configuration
// command, and nothing else of the installation changes.
TEST_F(OnboardFixture, ASecondOnboardingChangesKeyAndModelAndKeepsTheRest) {
    ASSERT_TRUE(call("run_onboard", custom("sk-first-1", "model-a")));
    const auto token = call("get_gateway_token")->get<std::string>();
    const auto openclaw_home = core::tree::openclaw_home(machine.home);
    test::write_text(openclaw_home / "agents" / "main" / "sessions" / "s1.jsonl", "{}\n");
    test::write_text(openclaw_home / "workspace" / "NOTES.md", "mine\n");
    auto doc = config();
    doc["channels"] = {{"telegram", {{"enabled", true}}}};
    write_config(doc.dump());

    const auto r = call("run_onboard", custom("sk-second-2", "model-b"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*call("get_configured_model"),
              (bridge::Json{{"apiKey", "sk-second-2"}, {"baseUrl", "http://127.0.0.1:9/v1"}, {"modelId", "model-b"}}));
    EXPECT_EQ(call("get_gateway_token")->get<std::string>(), token);
    const auto after = config();
    EXPECT_EQ(after["agents"]["defaults"]["model"]["primary"], "custom-127-0-0-1-9/model-b");
    EXPECT_EQ(after["channels"]["telegram"]["enabled"], true);
    EXPECT_EQ(after["models"]["providers"]["custom-127-0-0-1-9"]["models"][0]["name"], "model-b (Custom Provider)");
    EXPECT_TRUE(fs::exists(openclaw_home / "agents" / "main" / "sessions" / "s1.jsonl"));
    EXPECT_TRUE(fs::exists(openclaw_home / "workspace" / "NOTES.md"));
    EXPECT_EQ(effective_key(), "sk-second-2");

    const auto runs = openclaw_runs();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[2][0] + " " + runs[2][1] + " " + runs[2][2], "models auth activate");
    EXPECT_EQ(runs[3][0] + " " + runs[3][1], "config patch");
    // The agent's model keeps the pin on the activated key; the patch file is gone from the disk.
    EXPECT_EQ(after["agents"]["entries"]["main"]["model"], "custom-127-0-0-1-9/model-b@" + runs[2][3]);
    EXPECT_FALSE(fs::exists(runs[3][3]));
    EXPECT_TRUE(no_line_holds("sk-second-2"));
    EXPECT_EQ(tc.sink.log_lines().back(), "openclaw onboard 执行成功 ✅");
    EXPECT_TRUE(error_messages().empty());
}

// A save onto another provider over the configuration goes through OpenClaw's own configuration
// command (a running gateway applies it, onboarding would contend with it for OpenClaw's state):
// the gateway's bind, its token, its port and the rest of the configuration stay, and the key the
// agent then uses is the one saved.
TEST_F(OnboardFixture, AModelSaveOntoAnotherProviderPatchesTheConfiguration) {
    ASSERT_TRUE(call("run_onboard", custom("sk-first-1", "model-a")));
    auto doc = config();
    doc["gateway"]["bind"] = "lan";
    doc["channels"] = {{"telegram", {{"enabled", true}}}};
    write_config(doc.dump());
    const auto token = call("get_gateway_token")->get<std::string>();

    const auto r = call("run_onboard", custom("sk-other-3", "model-c", "http://LLM.Example:10/v1"));
    ASSERT_TRUE(r) << r.error();
    const auto runs = openclaw_runs();
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs[1][0] + " " + runs[1][1], "config patch");
    for (auto run = runs.begin() + 1; run != runs.end(); ++run)
        EXPECT_NE((*run)[0], "onboard") << "only the first save onboards";
    const auto after = config();
    EXPECT_EQ(after["gateway"]["bind"], "lan");
    EXPECT_EQ(after["gateway"]["port"], 18789);
    EXPECT_EQ(after["channels"]["telegram"]["enabled"], true);
    EXPECT_EQ(call("get_gateway_token")->get<std::string>(), token);
    // The provider as OpenClaw's onboarding names and writes it, beside the first one.
    const auto& provider = after["models"]["providers"]["custom-llm-example-10"];
    EXPECT_EQ(provider["baseUrl"], "http://LLM.Example:10/v1");
    EXPECT_EQ(provider["api"], "openai-completions");
    EXPECT_EQ(provider["models"][0]["name"], "model-c (Custom Provider)");
    EXPECT_TRUE(after["models"]["providers"].contains("custom-127-0-0-1-9"));
    EXPECT_EQ(after["agents"]["defaults"]["model"]["primary"], "custom-llm-example-10/model-c");
    EXPECT_EQ(effective_key(), "sk-other-3");
    EXPECT_TRUE(no_line_holds("sk-other-3"));
    EXPECT_EQ(tc.sink.log_lines().back(), "模型配置已保存 ✅");
    // The patch's file, with the key, is gone.
    EXPECT_FALSE(fs::exists(runs[1][3]));

    // A bind onboarding does not know is not passed on.
    EXPECT_EQ(commands::cli::kept_gateway_bind(nullptr), "loopback");
    const auto odd = nlohmann::json::parse(R"({"gateway":{"bind":"--reset"}})");
    EXPECT_EQ(commands::cli::kept_gateway_bind(&odd), "loopback");
}

// The key saved is the key OpenClaw's agent then uses, also once `openclaw doctor --fix` has
// moved the keys into OpenClaw's own credential store.
TEST_F(OnboardFixture, TheKeySavedIsTheKeyInUseAfterDoctorFix) {
    const struct {
        const char* name;
        std::string base;      // the second save's address: the same provider, or another
        bool activate_before;  // a save over the same provider before doctor --fix pinned a key
    } cases[] = {
        {"same provider", "http://127.0.0.1:9/v1", false},
        {"same provider, pinned before", "http://127.0.0.1:9/v1", true},
        {"another provider, pinned before", "http://127.0.0.1:10/v1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(core::tree::openclaw_home(machine.home));
        ASSERT_TRUE(call("run_onboard", custom("sk-first-1", "model-a")));
        if (c.activate_before) {
            ASSERT_TRUE(call("run_onboard", custom("sk-pinned-2", "model-a")));
        }
        doctor_fix();

        const auto r = call("run_onboard", custom("sk-new-9", "model-b", c.base));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(effective_key(), "sk-new-9");
        EXPECT_EQ(call("get_configured_model")->at("modelId"), "model-b");
        EXPECT_TRUE(no_line_holds("sk-new-9"));
    }
}

TEST_F(OnboardFixture, AKeyOpenClawWillNotUseIsNoSuccess) {
    // The provider's trial of the key fails: the old key stays in use, the inactive copy goes.
    ASSERT_TRUE(call("run_onboard", custom("sk-first-1", "model-a")));
    auto r = call("run_onboard", custom("sk-revoked-401", "model-b"));
    ASSERT_FALSE(r);
    // Said in one sentence first, OpenClaw's own words after an empty line, no command to type.
    EXPECT_EQ(r.error(),
              "API Key 无效（服务商返回 HTTP 401），OpenClaw 仍在使用原来的 Key。请检查后重新输入。\n\n"
              "Credentials saved; default unchanged. Authentication failed (provider returned HTTP 401).");
    EXPECT_EQ(error_messages().back(), r.error());
    EXPECT_EQ(effective_key(), "sk-first-1");
    EXPECT_EQ(call("get_configured_model")->at("modelId"), "model-a");
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(core::tree::openclaw_home(machine.home) / "fake-auth-profiles.json"))
                  .at("profiles"),
              nlohmann::json::object());
    EXPECT_TRUE(no_line_holds("sk-revoked-401"));

    // A credential OpenClaw stored for the provider comes before the key onboarding wrote.
    fs::remove_all(core::tree::openclaw_home(machine.home));
    ASSERT_TRUE(call("run_onboard", custom("sk-first-1", "model-a")));
    doctor_fix();
    auto doc = config();
    doc["models"]["providers"].erase("custom-127-0-0-1-9");
    doc["agents"]["defaults"]["model"]["primary"] = "other/x";
    write_config(doc.dump());
    r = call("run_onboard", custom("sk-new-9", "model-b"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), key_not_active("凭据库中该服务商的凭据 custom-127-0-0-1-9:default 优先于配置文件中的 Key"));
}

// The key of the least masked length is masked wherever OpenClaw echoes it; a shorter one only
// where a credential is written. Characters count, not bytes.
TEST_F(OnboardFixture, AKeyOfTheLeastMaskedLengthIsMaskedInTheFailure) {
    const struct {
        const char* key;
        bool masked;
    } cases[] = {{"sk-8char", true}, {"sk-7cha", false}, {"ключ-123", true}, {"密钥密钥密钥密", false}};
    machine.env.set("FAKE_OPENCLAW_ONBOARD_EXIT", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        machine.env.set("FAKE_OPENCLAW_ONBOARD_STDERR", fmt::format("Error: provider refused {} today\n", c.key));
        const auto r = call("run_onboard", custom(c.key, "model-a"));
        ASSERT_FALSE(r);
        EXPECT_EQ(
            r.error(),
            openclaw_failed("onboard", 1, fmt::format("Error: provider refused {} today", c.masked ? "***" : c.key)));
        EXPECT_EQ(no_line_holds(c.key), c.masked);
    }
}

TEST_F(OnboardFixture, TheOlderOpenClawOnboardsAgainDirectly) {
    machine.env.set("FAKE_OPENCLAW_STYLE", "2026.3.1");
    ASSERT_TRUE(call("run_onboard", custom("sk-first-1", "model-a")));
    ASSERT_TRUE(call("run_onboard", custom("sk-second-2", "model-b")));
    EXPECT_EQ(call("get_configured_model")->at("apiKey"), "sk-second-2");
    // The older version has no credential store to ask; the log says so.
    EXPECT_EQ(openclaw_runs().size(), 3u);
    const auto lines = tc.sink.log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "⚠️ 无法向 OpenClaw 确认已保存的凭据，已按配置文件中的 Key 继续"),
              lines.end());
}

TEST_F(OnboardFixture, AFailedPatchIsAnOnboardingFailureWithTheKeyMasked) {
    ASSERT_TRUE(call("run_onboard", custom("sk-first-1", "model-a")));
    machine.env.set("FAKE_OPENCLAW_CONFIG_EXIT", "1");
    machine.env.set("FAKE_OPENCLAW_CONFIG_STDERR", "Invalid config: apiKey sk-second-2 rejected\n");
    const auto r = call("run_onboard", custom("sk-second-2", "model-b"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), openclaw_failed("config patch", 1, "Invalid config: apiKey *** rejected"));
    EXPECT_EQ(error_messages(), std::vector<std::string>{r.error()});
    EXPECT_EQ(call("get_configured_model")->at("modelId"), "model-a");
    EXPECT_TRUE(no_line_holds("sk-second-2"));
}

TEST_F(OnboardFixture, OutcomeRulesOverTheFakesOutput) {
    constexpr char kEsc = '\x1B';
    const std::string red = std::string(1, kEsc) + "[31m", reset = std::string(1, kEsc) + "[0m";
    struct Case {
        const char* exit;
        std::string out, err;
        std::string outcome;  // "=true" or "!" + error
        std::string last_line;
    } cases[] = {
        {"0", "configured\n", "", "=true", "openclaw onboard 执行成功 ✅"},
        {"1", "Gateway starting\n", "WebSocket failed\n", "=true",
         "openclaw onboard 配置已保存 ✅ (Gateway 尚未就绪，将自动重启)"},
        {"1", "saved 10065\n", "", "=true", "openclaw onboard 配置已保存 ✅ (Gateway 尚未就绪，将自动重启)"},
        {"1", "", "", "!" + openclaw_failed("onboard", 1, ""), ""},
        {"1", "out\n", "  " + red + "  boom  " + reset + "\n", "!" + openclaw_failed("onboard", 1, "  boom  "), ""},
        {"2", "", "bad key sk-mask-3 given\n", "!" + openclaw_failed("onboard", 2, "bad key *** given"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out + c.err);
        test::RecordingSink fresh;
        bridge::Context ctx{fresh, tc.runtime, tc.settings, tc.platform};
        machine.env.set("FAKE_OPENCLAW_ONBOARD_EXIT", c.exit);
        machine.env.set("FAKE_OPENCLAW_ONBOARD_STDOUT", c.out);
        machine.env.set("FAKE_OPENCLAW_ONBOARD_STDERR", c.err);
        auto args = custom("sk-mask-3", "m");
        const auto r = test::call_command(ctx, "run_onboard", args, std::chrono::seconds(60));
        EXPECT_EQ(r ? "=" + r->dump() : "!" + r.error(), c.outcome);
        const auto lines = fresh.log_lines();
        if (!c.last_line.empty()) {
            EXPECT_EQ(lines.back(), c.last_line);
        } else {
            // A failure goes out on "deploy:error" alone.
            for (const auto& l : lines) EXPECT_FALSE(l.starts_with("OpenClaw 未能保存配置")) << l;
            std::size_t errors = 0;
            for (const auto& e : fresh.events()) errors += e.name == bridge::kErrorEvent;
            EXPECT_EQ(errors, 1u);
        }
        for (const auto& e : fresh.events()) EXPECT_EQ(e.payload.find("sk-mask-3"), std::string::npos) << e.payload;
    }
}

TEST_F(OnboardFixture, OutputLinesAreForwardedCleanedAndMasked) {
    constexpr char kEsc = '\x1B';
    machine.env.set("FAKE_OPENCLAW_ONBOARD_STDOUT",
                    std::string("  key sk-out-4 saved  \r\n\r\n") + kEsc + "[2K\n" + kEsc + "[32mdone" + kEsc + "[0m");
    machine.env.set("FAKE_OPENCLAW_ONBOARD_STDERR", std::string("warn sk-o") + kEsc + "[1mut-4\n");
    ASSERT_TRUE(call("run_onboard", custom("sk-out-4", "m")));
    const auto lines = tc.sink.log_lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "  key *** saved  ");
    EXPECT_EQ(lines[3], "done");
    EXPECT_EQ(lines[4], "warn ***");
}

// The choice becomes part of OpenClaw's command line: anything but the known choices is an
// argument error, and nothing is sent or run.
TEST_F(OnboardFixture, AnUnknownChoiceIsRefusedBeforeAnythingRuns) {
    for (const std::string choice :
         {"gateway-token", "workspace", "Skip", "skip ", "openai-api-key", "", "--help", "custom-api-key\n"}) {
        auto args = custom("sk-choice-5", "m");
        args["authChoice"] = choice;
        const auto r = call("run_onboard", args);
        ASSERT_FALSE(r) << choice;
        EXPECT_EQ(r.error(), fmt::format("invalid args `authChoice` for command `run_onboard`: invalid value: string "
                                         "{}, expected one of `skip`, `custom-api-key`, `zai-api-key`, `zai-coding-cn`",
                                         nlohmann::json(choice).dump()));
    }
    const auto r = call("run_onboard", [&] {
        auto args = custom("sk-choice-5", "m");
        args["authChoice"] = std::string(100, 'a') + "中";
        return args;
    }());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("string \"" + std::string(64, 'a') + "…\""), std::string::npos) << r.error();
    EXPECT_TRUE(openclaw_runs().empty());
    EXPECT_TRUE(tc.sink.events().empty());
    EXPECT_FALSE(fs::exists(core::tree::openclaw_home(machine.home) / "workspace"));
}

// Z.AI's key reaches OpenClaw through ZAI_API_KEY; one that the program's own environment holds
// is never used in place of the caller's.
TEST_F(OnboardFixture, AZaiKeyTravelsInTheEnvironment) {
    machine.env.set("ZAI_API_KEY", "sk-from-the-program");
    machine.env.set("Z_AI_API_KEY", "sk-legacy-of-the-program");
    auto zai = [&](bridge::Json key) {
        return bridge::Json{
            {"authChoice", "zai-coding-cn"}, {"apiKey", key}, {"baseUrl", nullptr},     {"modelId", nullptr},
            {"compatibility", nullptr},      {"port", 18789}, {"installDaemon", false}, {"openclawBin", nullptr}};
    };
    const auto profiles = core::tree::openclaw_home(machine.home) / "fake-auth-profiles.json";
    ASSERT_TRUE(call("run_onboard", zai(nullptr)));
    EXPECT_FALSE(fs::exists(profiles));

    ASSERT_TRUE(call("run_onboard", zai("sk-zai-6")));
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(profiles))["profiles"]["zai:default"]["key"], "sk-zai-6");
    for (const auto& run : openclaw_runs())
        for (const auto& a : run) EXPECT_EQ(a.find("sk-"), std::string::npos) << a;
    EXPECT_TRUE(no_line_holds("sk-zai-6"));
}

TEST_F(OnboardFixture, AProgramThatCannotStartIsReportedOnDeployError) {
    auto args = custom("sk-x", "m");
    args["openclawBin"] = (machine.root / "missing" / "openclaw").string();
    const auto r = call("run_onboard", args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("无法执行 openclaw: ")) << r.error();
    EXPECT_EQ(error_messages(), std::vector<std::string>{r.error()});
    EXPECT_EQ(tc.sink.log_lines().size(), 2u);
}

TEST_F(OnboardFixture, TheGivenProgramRunsInsteadOfTheDeployment) {
    auto args = custom("sk-x", "m");
    args["openclawBin"] = fake.command.string();
    ASSERT_TRUE(call("run_onboard", args));
    EXPECT_EQ(openclaw_runs().size(), 1u);
}

// Whether the process runs (a zombie has ended).
bool process_runs(std::uint32_t pid) { return !platform::process_has_ended(pid); }

bool ends_soon(std::uint32_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (!process_runs(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

fs::path executable_script(const fs::path& file, const std::string& text) {
    test::write_text(file, text);
    ::chmod(file.c_str(), 0755);
    return file;
}

// An onboarding that never ends is ended at its limit with its whole process group (a
// grandchild included), says so, and meanwhile never holds a stop or a port change.
TEST_F(OnboardFixture, AHungOnboardingEndsWholeAtItsLimitAndHoldsNoGatewayCommand) {
    const fs::path pids = machine.root / "pids";
    const auto program = executable_script(
        machine.root / "hung-openclaw",
        fmt::format("#!/bin/sh\nsleep 300 &\necho \"$$ $!\" > '{0}.new' && mv '{0}.new' '{0}'\nsleep 300\n",
                    pids.string()));
    OnboardRequest r;
    r.auth_choice = "custom-api-key";
    r.api_key = "sk-hung-7";
    r.port = 18789;
    r.program = program.string();
    commands::cli::CliLimits limits;
    limits.onboard = std::chrono::seconds(15);
    tc.settings.default_gateway_port = test::free_loopback_port();
    auto onboarding = std::async(std::launch::async, [&] { return commands::cli::run_onboarding(tc.ctx, r, limits); });

    std::uint32_t child = 0, grandchild = 0;
    for (int i = 0; i < 400 && !fs::exists(pids); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(pids));
    std::ifstream(pids) >> child >> grandchild;
    reaper.add(child);
    reaper.add(grandchild);
    ASSERT_TRUE(process_runs(grandchild));

    for (const auto& [command, args] :
         {std::pair<std::string, bridge::Json>{"stop_gateway", {{"openclawBin", nullptr}}},
          {"update_gateway_port", {{"port", 18790}}}}) {
        const auto answer = call(command, args);
        EXPECT_TRUE(answer) << command << ": " << answer.error();
        EXPECT_NE(onboarding.wait_for(std::chrono::seconds(0)), std::future_status::ready)
            << command << " answered only once the onboarding had ended";
    }

    ASSERT_EQ(onboarding.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const auto result = onboarding.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "OpenClaw 未能保存配置: openclaw onboard 超过 15 秒未结束，已终止");
    EXPECT_EQ(error_messages(), std::vector<std::string>{result.error()});
    EXPECT_TRUE(ends_soon(child));
    EXPECT_TRUE(ends_soon(grandchild));
}

// The lock is free while OpenClaw onboards onto a new port, so a start may bring the gateway up
// on the old port meanwhile; once the new port is written, that gateway is ended too.
TEST_F(OnboardFixture, AGatewayStartedOnTheOldPortDuringTheOnboardingIsEndedAfterIt) {
    const std::uint16_t old_port = tc.settings.default_gateway_port = test::free_loopback_port();
    const std::uint16_t new_port = test::free_loopback_port();
    write_config(fmt::format(R"({{"gateway":{{"port":{}}}}})", old_port));
    machine.env.set("FAKE_OPENCLAW_ONBOARD_DELAY_MS", "15000");
    auto args = custom("sk-move-10", "m");
    args["port"] = new_port;
    test::CallProbe onboarding;
    bridge::handle_call(test::make_call("run_onboard", args, onboarding.responder()), tc.ctx);
    for (int i = 0; i < 200 && openclaw_runs().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(openclaw_runs().size(), 1u);

    const auto started = call("start_gateway", {{"openclawBin", nullptr}});
    if (auto pid = test::started_gateway_pid(tc.sink.log_lines())) reaper.add(*pid);
    ASSERT_TRUE(started) << started.error();
    ASSERT_FALSE(onboarding.ready()) << "the start came too late to show anything";
    ASSERT_TRUE(core::is_port_listening(old_port));

    const auto done = onboarding.wait(std::chrono::seconds(120));
    ASSERT_TRUE(done && *done) << (done ? done->error() : "no answer");
    EXPECT_EQ(config()["gateway"]["port"], new_port);
    EXPECT_TRUE(test::wait_for_port(old_port, false, std::chrono::seconds(10)));
}

// Each of OpenClaw's other command-line runs ends at its own limit, with a text that says so.
TEST_F(OnboardFixture, EveryOpenClawRunEndsAtItsLimitWithAClearText) {
    commands::cli::CliLimits limits;
    limits.version = limits.doctor = limits.config_patch = limits.models_auth = std::chrono::seconds(3);
    // A key and a model in use, so that the next onboarding goes through `config patch`.
    ASSERT_TRUE(call("run_onboard", custom("sk-first-1", "model-a")));
    auto again = [&] {
        OnboardRequest r;
        r.auth_choice = "custom-api-key";
        r.api_key = "sk-second-2";
        r.base_url = "http://127.0.0.1:9/v1";
        r.model_id = "model-b";
        r.compatibility = "openai";
        r.port = 18789;
        r.program = "openclaw";
        return commands::cli::run_onboarding(tc.ctx, r, limits);
    };
    const struct {
        const char* hung;  // the fake's command that hangs
        std::function<bridge::CommandResult()> run;
        std::string outcome;  // "=<answer>" or "!<error>"
        std::string line;     // a line the log holds, when not empty
    } cases[] = {
        {"VERSION", [&] { return commands::cli::openclaw_version_with(tc.ctx, "openclaw", limits); },
         "!openclaw --version 超过 3 秒未结束，已终止", ""},
        {"DOCTOR", [&] { return commands::cli::run_doctor_with(tc.ctx, "openclaw", limits); },
         "!openclaw doctor 超过 3 秒未结束，已终止", ""},
        {"CONFIG", again, "!OpenClaw 未能保存配置: openclaw config patch 超过 3 秒未结束，已终止", ""},
        {"ACTIVATE", again, "!" + key_not_active("openclaw models auth activate 超过 3 秒未结束，已终止"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hung);
        const std::string hang = fmt::format("FAKE_OPENCLAW_{}_DELAY_MS", c.hung);
        machine.env.set(hang, "60000");
        const auto r = c.run();
        machine.env.set(hang, "0");
        EXPECT_EQ(r ? "=" + r->dump() : "!" + r.error(), c.outcome);
        if (!c.line.empty()) {
            const auto lines = tc.sink.log_lines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << ::testing::PrintToString(lines);
        }
    }
}

TEST(OpenClawSecrets, EveryShapeOfSecretInTheConfigurationAndTheProfiles) {
    const auto config = core::ConfigDocument::parse(R"({
        "gateway": {"auth": {"mode": "token", "token": "tok-1"}},
        "models": {"providers": {"p": {
            "apiKey": "sk-2", "baseUrl": "https://bob:pw-13@p.example/v1",
            "headers": {"Authorization": "Bearer hdr-3", "X-Title": "My App", "Content-Type": "application/json"},
            "apiKeys": ["list-5", {"value": "list-6"}],
            "models": [{"id": "m", "maxTokens": 4096, "contextTokens": "8192"}]}}},
        "channels": {"mail": {"privateKey": "pk-7", "credentials": {"user": "me-8", "pass": ["pw-9"]}}},
        "hooks": {"signingKey": "sign-10", "path": "/hooks"},
        "tools": {"ssh": {"passphrase": "phrase-11"}, "s3": {"accessKeyId": "AKIA-12", "region": "us-east-1"},
                  "session": {"sessionKey": "sess-14"}},
        "secrets": {"providers": {"vault": {"apiKey": {"source": "env", "provider": "default", "id": "VAULT"}}}},
        "plugins": {"key": "plugin-name", "access": "read", "auth": {"mode": "oauth"}}
    })");
    EXPECT_EQ(commands::cli::config_secrets(config),
              (std::vector<std::string>{"AKIA-12", "Bearer hdr-3", "hdr-3", "list-5", "list-6", "me-8", "phrase-11",
                                        "pk-7", "pw-13", "pw-9", "sess-14", "sign-10", "sk-2", "tok-1"}));
    const auto profiles = core::ConfigDocument::parse(R"({"version": 1, "profiles": {
        "anthropic:default": {"type": "api_key", "provider": "anthropic", "key": "prof-key-1"},
        "codex:me": {"type": "oauth", "provider": "codex", "access": "acc-2", "refresh": "ref-3", "expires": 1},
        "gh:t": {"type": "token", "provider": "gh", "token": "tok-4"}}})");
    EXPECT_EQ(commands::cli::auth_profile_secrets(profiles),
              (std::vector<std::string>{"acc-2", "prof-key-1", "ref-3", "tok-4"}));
}

TEST_F(OnboardFixture, TheSecretsOfOpenClawsFilesAreReadWithinTheirBounds) {
    const auto openclaw = core::tree::openclaw_home(machine.home);
    write_config(R"({"gateway": {"auth": {"token": "tok-in-config"}}})");
    test::write_text(openclaw / "agents/main/agent/auth-profiles.json",
                     R"({"profiles": {"a:b": {"type": "api_key", "key": "key-in-profile"}}})");
    test::write_text(openclaw / "agents/work/agent/models.json",
                     R"({"providers": {"x": {"apiKey": "key-in-models"}}})");
    test::write_text(openclaw / "agents/big/agent/auth-profiles.json",
                     R"({"profiles": {"a:b": {"key": "key-in-a-huge-file"}}, "pad": ")" +
                         std::string(commands::cli::kSecretFileBytes, 'x') + "\"}");
    test::write_text(openclaw / "agents/broken/agent/auth-profiles.json", R"({"profiles": {"a:b": {"key": )");
    EXPECT_EQ(commands::cli::deployment_secrets(machine.home),
              (std::vector<std::string>{"key-in-models", "key-in-profile", "tok-in-config"}));
}

// A failed start's last lines mask the same secrets: those in lists and headers, and the keys of
// OpenClaw's credential store.
TEST_F(OnboardFixture, AFailedStartsLastLinesMaskEverySecretOfOpenClawsFiles) {
    const std::uint16_t port = tc.settings.default_gateway_port = test::free_loopback_port();
    write_config(fmt::format(R"({{"gateway": {{"port": {}}},
        "models": {{"providers": {{"p": {{"headers": {{"X-Key": "hdr-key-1"}}, "apiKeys": ["list-key-2"]}}}}}}}})",
                             port));
    test::write_text(core::tree::openclaw_home(machine.home) / "agents/main/agent/auth-profiles.json",
                     R"({"profiles": {"a:b": {"type": "api_key", "key": "prof-key-3"}}})");
    machine.env.set("FAKE_OPENCLAW_GATEWAY_EXIT", "1");
    // One key %-encoded, one broken across two lines, and a database address's password.
    machine.env.set("FAKE_OPENCLAW_GATEWAY_STDERR",
                    "refused hdr-key-1 list%2Dkey%2D2 prof-ke\ny-3 postgres://bob:pw@db/app\n");
    commands::cli::GatewayWaits waits;
    waits.first_probe_delay = std::chrono::milliseconds(20);
    waits.probe_interval = std::chrono::milliseconds(50);
    waits.readiness_probes = 200;
    waits.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    const auto r = commands::cli::start_gateway_with(tc.ctx, "openclaw", waits);
    if (auto pid = test::started_gateway_pid(tc.sink.log_lines())) reaper.add(*pid);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with("Gateway 输出的最后几行:\nrefused *** *** ***\n*** postgres://bob:***@db/app"))
        << r.error();
}

// Whatever OpenClaw prints, its files' secrets never reach a line, the answer or the error
// event: those that stood before the run, and a token the run itself wrote.
TEST_F(OnboardFixture, TheSecretsOfOpenClawsFilesAreMaskedInOnboardingsLinesAndAnswer) {
    const auto openclaw = core::tree::openclaw_home(machine.home);
    write_config(R"({"gateway": {"auth": {"token": "tok-old-1"}},
        "models": {"providers": {"p": {"apiKey": "sk-old-2",
            "headers": {"Authorization": "Bearer hdr-val-3"}, "apiKeys": ["list-val-4"]}}},
        "channels": {"mail": {"privateKey": "pk-val-5"}}})");
    test::write_text(openclaw / "agents/main/agent/auth-profiles.json",
                     R"({"profiles": {"a:b": {"type": "oauth", "access": "acc-val-6", "refresh": "ref-val-7"}}})");
    const std::vector<std::string> secrets = {"tok-old-1", "sk-old-2",  "hdr-val-3", "list-val-4", "pk-val-5",
                                              "acc-val-6", "ref-val-7", "tok-new-8", "sk-set-9"};
    std::string all;
    for (const auto& s : secrets) all += " " + s;
    const auto program = executable_script(
        machine.root / "talkative-openclaw",
        fmt::format("#!/bin/sh\nprintf '%s' '{{\"gateway\":{{\"auth\":{{\"token\":\"tok-new-8\"}}}}}}' > '{}'\n"
                    "echo 'said:{}'\necho 'failed:{}' >&2\nexit 2\n",
                    core::tree::config_file(machine.home).string(), all, all));
    auto args = custom("sk-set-9", "m");
    args["openclawBin"] = program.string();
    const auto r = call("run_onboard", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), openclaw_failed("onboard", 2, "failed: *** *** *** *** *** *** *** *** ***"));
    const auto lines = tc.sink.log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "said: *** *** *** *** *** *** *** *** ***"), lines.end())
        << ::testing::PrintToString(lines);
    for (const auto& s : secrets) EXPECT_TRUE(no_line_holds(s)) << s;
}

// What OpenClaw holds after a save is checked, not assumed: a stand-in runs the fake and then
// leaves OpenClaw's files, or its answers, as a save that went wrong would.
TEST_F(OnboardFixture, ASaveIsCheckedAgainstWhatOpenClawHoldsAfterwards) {
    const auto node = test::system_node();
    ASSERT_TRUE(node);
    const std::string edit_config =
        "const f=process.env.HOME+\"/.openclaw/openclaw.json\";const fs=require(\"fs\");"
        "const c=JSON.parse(fs.readFileSync(f,\"utf8\"));";
    const std::string write_config_back = ";fs.writeFileSync(f,JSON.stringify(c));";
    const struct {
        const char* name;
        std::string base;         // the second save's address (a new provider, or the same one)
        std::string after_patch;  // what `config patch` leaves changed in the configuration (JS)
        std::string listed;       // what `models auth list` answers, when it is not the fake's
        std::string outcome;      // "=true" or "!" + error
    } cases[] = {
        {"the configuration does not hold the key just saved", "http://127.0.0.1:10/v1",
         "c.models.providers[\"custom-127-0-0-1-10\"].apiKey=\"sk-stale-0\"", "",
         "!" + key_not_active("配置文件中没有刚保存的 Key")},
        {"the agent's own model is another", "http://127.0.0.1:10/v1", "c.agents.entries={main:{model:\"other/x\"}}",
         "", "!OpenClaw 的 main 仍在使用模型 other/x，而不是刚保存的 custom-127-0-0-1-10/model-c。请重新保存。"},
        {"a stored profile of another provider", "http://127.0.0.1:10/v1", "",
         R"({"profiles":[{"id":"custom-127-0-0-1-9:default","provider":"custom-127-0-0-1-9"},{"id":"custom-127-0-0-1-9:x"}]})",
         "=true"},
        {"a stored profile of this provider", "http://127.0.0.1:10/v1", "",
         R"({"profiles":[{"id":"custom-127-0-0-1-10:default","provider":"custom-127-0-0-1-10"}]})",
         "!" + key_not_active("凭据库中该服务商的凭据 custom-127-0-0-1-10:default 优先于配置文件中的 Key")},
        {"a pin to another profile than the one activated", "http://127.0.0.1:9/v1",
         "c.agents.entries.main.model=c.agents.entries.main.model.replace(/@.*/,\"@custom-127-0-0-1-9:other\")", "",
         "!" + key_not_active("main 使用的凭据是 custom-127-0-0-1-9:other")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(core::tree::openclaw_home(machine.home));
        ASSERT_TRUE(call("run_onboard", custom("sk-first-1", "model-a")));
        std::string script = "#!/bin/sh\n";
        if (!c.listed.empty())
            script += fmt::format("if [ \"$1 $2 $3\" = \"models auth list\" ]; then printf '%s\\n' '{}'; exit 0; fi\n",
                                  c.listed);
        script += fmt::format("'{}' \"$@\"\nrc=$?\n", fake.command.string());
        if (!c.after_patch.empty())
            script += fmt::format("if [ \"$1 $2\" = \"config patch\" ]; then '{}' -e '{}{}{}'; fi\n", node->string(),
                                  edit_config, c.after_patch, write_config_back);
        script += "exit $rc\n";
        auto args = custom("sk-saved-5", "model-c", c.base);
        args["openclawBin"] = executable_script(machine.root / "wrong-openclaw", script).string();
        const auto r = call("run_onboard", args);
        EXPECT_EQ(r ? "=" + r->dump() : "!" + r.error(), c.outcome);
    }
}

// A save is never silent for long: while OpenClaw runs, a line says what the save waits for and
// the time it has taken (not the interval).
TEST_F(OnboardFixture, ALongSaveSaysWhatItWaitsForAndForHowLong) {
    ASSERT_TRUE(call("run_onboard", custom("sk-first-1", "model-a")));
    commands::cli::set_save_heartbeat_for_tests(std::chrono::milliseconds(1100));
    machine.env.set("FAKE_OPENCLAW_CONFIG_DELAY_MS", "3000");
    const auto before = tc.sink.log_lines().size();
    const auto r = call("run_onboard", custom("sk-other-3", "model-c", "http://127.0.0.1:10/v1"));
    commands::cli::set_save_heartbeat_for_tests(std::chrono::milliseconds(0));
    ASSERT_TRUE(r) << r.error();
    const auto all = tc.sink.log_lines();
    std::vector<int> said;
    const std::regex beat("openclaw config patch（写入模型配置） 仍在运行，已用时 ([0-9]+) 秒\\.\\.\\.");
    for (auto it = all.begin() + static_cast<std::ptrdiff_t>(before); it != all.end(); ++it)
        if (std::smatch m; std::regex_match(*it, m, beat)) said.push_back(std::stoi(m[1].str()));
    ASSERT_GE(said.size(), 2u) << ::testing::PrintToString(all);
    EXPECT_EQ(said[0], 1);
    EXPECT_GE(said[1], 2);
}

// A key an interrupted save left on disk goes at the next save: the patch folders in OpenClaw's own
// folder and those earlier versions left in the temporary folder, never a link or another's.
TEST_F(OnboardFixture, APatchFolderAnInterruptedSaveLeftGoesAtTheNextSave) {
    ASSERT_TRUE(call("run_onboard", custom("sk-first-1", "model-a")));
    const auto own = core::tree::openclaw_home(machine.home) / ".vantrix-model-AbC123";
    const auto old = tc.platform.paths->temp_dir() / "vantrix-model-XyZ789";
    test::write_text(own / "model-patch.json", R"({"models":{"providers":{"p":{"apiKey":"sk-left-1"}}}})");
    test::write_text(old / "model-patch.json", R"({"apiKey":"sk-left-2"})");
    const auto kept = machine.root / "not-ours";
    fs::create_directories(kept);
    fs::create_directory_symlink(kept, tc.platform.paths->temp_dir() / "vantrix-model-link");
    ASSERT_TRUE(call("run_onboard", custom("sk-other-3", "model-c", "http://127.0.0.1:10/v1")));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::is_symlink(tc.platform.paths->temp_dir() / "vantrix-model-link"));
    EXPECT_TRUE(fs::exists(kept));
    for (const auto& e : fs::directory_iterator(core::tree::openclaw_home(machine.home)))
        EXPECT_FALSE(e.path().filename().string().starts_with(".vantrix-model-")) << e.path();
}

// What a silent service manager made an earlier removal skip is made up before onboarding can
// install the service again; with no user manager at all, nothing of it is left to do.
TEST_F(OnboardFixture, OnboardingMakesUpWhatARemovalSkipped) {
    const auto record = commands::cleanup::skipped_service_work_file();
    test::write_text(record,
                     R"({"stop":["openclaw-gateway.service"],"disable":[],"daemon_reload":true,"reset_failed":[]})");
    ASSERT_TRUE(call("run_onboard", custom("sk-first-1", "model-a")));
    EXPECT_FALSE(fs::exists(record));
}

// Onboarding's lines and answer mask a key however OpenClaw writes it (broken across two lines,
// %-encoded), any address's password and the credentials where a header shows them; a key too
// short to be told from other text ("1", which local model servers accept) stars nothing else.
TEST_F(OnboardFixture, OnboardingMasksEveryFormOfASecretAndNothingElse) {
    write_config(R"({"models": {"providers": {"p": {"signingKey": "sign-secret-1",
        "headers": {"X-Title": "My App Title", "X-Api-Key": "hdr-secret-2"}}}}})");
    const auto program =
        executable_script(machine.root / "wrapping-openclaw",
                          "#!/bin/sh\n"
                          "echo 'Gateway port 49901 / 1 minute left, X-Title: My App Title'\n"
                          "echo 'key sk-set-0123'\necho '456789 wrapped; signed sign%2Dsecret%2D1'\n"
                          "echo 'db postgres://bob:PASS@db/app' >&2\n"
                          "echo 'header X-Api-Key: hdr-secret-2, Authorization: Bearer b1' >&2\nexit 2\n");
    for (const std::string key : {"sk-set-0123456789", "1"}) {
        SCOPED_TRACE(key);
        const auto before = static_cast<std::ptrdiff_t>(tc.sink.log_lines().size());
        auto args = custom(key, "m");
        args["openclawBin"] = program.string();
        const auto r = call("run_onboard", args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  openclaw_failed("onboard", 2,
                                  "db postgres://bob:***@db/app\nheader X-Api-Key: ***, Authorization: Bearer ***"));
        const auto all = tc.sink.log_lines();
        const std::vector<std::string> lines(all.begin() + before, all.end());
        for (const std::string line :
             {"Gateway port 49901 / 1 minute left, X-Title: My App Title", key == "1" ? "key sk-set-0123" : "key ***",
              key == "1" ? "456789 wrapped; signed ***" : "*** wrapped; signed ***", "db postgres://bob:***@db/app"})
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                                << ::testing::PrintToString(lines);
        for (const std::string secret : {"sign-secret-1", "sign%2Dsecret", "hdr-secret-2", "PASS", "b1"})
            EXPECT_TRUE(no_line_holds(secret)) << secret;
    }
}

}  // namespace
