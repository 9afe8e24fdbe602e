#include "bridge/command_table.hpp"
#include "support/call.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <set>

using namespace vantrix;
using bridge::ArgType;
using bridge::Json;
using bridge::Mode;

namespace {

struct ExpectedArg {
    const char* key;
    ArgType type;
    bool required;
};

struct ExpectedCommand {
    const char* name;
    Mode mode;
    std::vector<ExpectedArg> args;
};

constexpr auto S = Mode::sync;
constexpr auto A = Mode::async;
constexpr bool R = true;
constexpr bool O = false;
using enum ArgType;

// The page's contract, written out independently of the table it checks.
const std::vector<ExpectedCommand> kExpected = {
    {"greet", S, {{"name", text, R}}},
    {"get_home_dir", S, {}},
    {"get_install_root", S, {}},
    {"get_temp_dir", S, {}},
    {"get_disk_info", S, {}},
    {"open_directory", S, {{"path", path, R}}},
    {"get_app_version", S, {}},
    {"get_platform_key", S, {}},
    {"compare_versions", S, {{"a", text, R}, {"b", text, R}}},
    {"get_autostart", S, {}},
    {"set_autostart", S, {{"enabled", boolean, R}}},
    {"get_system_resources", A, {}},
    {"detect_platform", S, {}},
    {"check_dependency", A, {{"name", text, R}}},
    {"check_port_available", S, {{"port", u16, R}}},
    {"is_openclaw_deployed", S, {}},
    {"silent_install_node", A, {{"archivePath", path, R}, {"installDir", path, R}}},
    {"silent_install_openclaw",
     A,
     {{"archivePath", path, R}, {"installDir", path, R}, {"nodePath", path, R}, {"depsArchivePath", path, O}}},
    {"ensure_path_env", A, {{"dir", path, R}}},
    {"cleanup_openclaw", A, {}},
    {"get_gateway_token", A, {}},
    {"update_gateway_port", A, {{"port", u16, R}}},
    {"get_config_gateway_port", A, {}},
    {"is_ai_auth_configured", A, {}},
    {"get_configured_model", A, {}},
    {"check_gateway_status", A, {{"openclawBin", path, O}}},
    {"open_dashboard", A, {{"port", u16, R}}},
    {"run_onboard",
     A,
     {{"authChoice", text, R},
      {"apiKey", text, O},
      {"baseUrl", text, O},
      {"modelId", text, O},
      {"compatibility", text, O},
      {"port", u16, R},
      {"installDaemon", boolean, R},
      {"openclawBin", path, O}}},
    {"run_doctor", A, {{"openclawBin", path, O}}},
    {"get_openclaw_version", A, {{"openclawBin", path, O}}},
    {"start_gateway", A, {{"openclawBin", path, O}}},
    {"stop_gateway", A, {{"openclawBin", path, O}}},
    {"restart_gateway", A, {{"openclawBin", path, O}}},
    {"run_install_script", A, {{"scriptType", text, R}, {"flags", text_list, R}}},
    {"test_network_speed",
     A,
     {{"url", text, R}, {"timeoutMs", u64, R}, {"sampleBytes", u64, R}, {"fallbackUrls", text_list, O}}},
    {"download_to_file", A, {{"url", text, R}, {"destPath", path, R}, {"sha256", text, O}, {"step", u32, R}}},
    {"fetch_cdn_manifest", A, {{"url", text, R}}},
    {"verify_local_file_hash", A, {{"filePath", path, R}, {"expectedSha256", text, R}}},
    {"verify_api_key", A, {{"baseUrl", text, R}, {"apiKey", text, R}, {"modelId", text, R}}},
    {"download_update", A, {{"url", text, R}, {"savePath", path, R}, {"expectedSha256", text, R}}},
    {"install_update", S, {{"filePath", path, R}}},
    {"send_event_report",
     A,
     {{"endpoint", text, R}, {"v", text, R}, {"a", i32, R}, {"u", i32, R}, {"p", text, R}, {"m", i32, R}}},
    {"generate_vxid", S, {}},
    {"get_device_id", S, {}},
    {"get_cached_vxid", S, {}},
    {"get_union_id_cmd", S, {}},
};

Json valid_value(ArgType type) {
    switch (type) {
        case text:
        case path: return "x";
        case boolean: return true;
        case u16: return 1;
        case u32: return 1;
        case i32: return -1;
        case u64: return 1;
        case text_list: return Json::array({"x"});
    }
    return nullptr;
}

TEST(CommandTable, MatchesThePageContractExactly) {
    const auto table = bridge::command_table();
    ASSERT_EQ(table.size(), 46u);
    ASSERT_EQ(kExpected.size(), 46u);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& spec = table[i];
        const auto& want = kExpected[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(spec.name, want.name);
        EXPECT_EQ(spec.mode, want.mode);
        ASSERT_EQ(spec.args.size(), want.args.size());
        for (std::size_t k = 0; k < want.args.size(); ++k) {
            EXPECT_EQ(spec.args[k].key, want.args[k].key);
            EXPECT_EQ(spec.args[k].type, want.args[k].type);
            EXPECT_EQ(spec.args[k].required, want.args[k].required);
        }
        EXPECT_NE(spec.handler, nullptr);
        names.insert(spec.name);
    }
    EXPECT_EQ(names.size(), 46u);
    const auto sync = std::count_if(table.begin(), table.end(), [](auto& s) { return s.mode == Mode::sync; });
    EXPECT_EQ(sync, 19);
}

TEST(CommandTable, LookupIsExactAndByLength) {
    for (const auto& want : kExpected) {
        const auto* found = bridge::find_command(want.name);
        ASSERT_NE(found, nullptr) << want.name;
        EXPECT_EQ(found->name, want.name);
    }
    for (const char* miss : {"Greet", "greet ", " greet", "GREET", "gree", "silent_install_openclawx", "",
                             "get_config_gateway_porT", "plugin:app|version"}) {
        EXPECT_EQ(bridge::find_command(miss), nullptr) << miss;
    }
    EXPECT_EQ(bridge::find_command(std::string_view("greet\0", 6)), nullptr);
}

TEST(CommandTable, UnknownNamesAreRefusedWithTheNameAsSent) {
    test::TestContext t;
    for (std::string name : {"Greet", "greet ", "abcd", "abcdefghijklmnopqrstuvwx", "命令"}) {
        auto r = test::call_command(t.ctx, name);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), fmt::format("Command {} not found", name));
    }
    EXPECT_TRUE(t.sink.events().empty());
}

// Through the real table: every required key, in declaration order, is reported missing
// until it is given; no body runs while one is missing.
TEST(CommandTable, EveryRequiredKeyIsReportedMissingInOrder) {
    test::TestContext t;
    for (const auto& want : kExpected) {
        SCOPED_TRACE(want.name);
        Json args = Json::object();
        for (const auto& arg : want.args) {
            if (!arg.required) {
                args[arg.key] = nullptr;  // null for an optional key counts as absent
                continue;
            }
            test::CallProbe probe;
            auto call = test::make_call(want.name, args, probe.responder());
            ASSERT_TRUE(bridge::dispatch_command(call, t.ctx));
            if (want.mode == Mode::sync) {
                EXPECT_TRUE(probe.ready()) << "sync answers before dispatch returns";
            }
            auto r = probe.wait();
            ASSERT_TRUE(r.has_value());
            ASSERT_FALSE(r->has_value());
            EXPECT_EQ(r->error(), fmt::format("command {} missing required key {}", want.name, arg.key));
            args[arg.key] = valid_value(arg.type);
        }
    }
    t.runtime.wait_idle();
    EXPECT_TRUE(t.sink.events().empty());
}

TEST(CommandTable, GreetAnswersEndToEnd) {
    test::TestContext t;
    auto r = test::call_command(t.ctx, "greet", Json{{"name", "小明"}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Json("你好, 小明! 欢迎使用 OpenClaw!"));
    auto quoted = test::call_command(t.ctx, "greet", Json{{"name", "a \"b\" {}"}});
    EXPECT_EQ(*quoted, Json("你好, a \"b\" {}! 欢迎使用 OpenClaw!"));
}

}  // namespace
