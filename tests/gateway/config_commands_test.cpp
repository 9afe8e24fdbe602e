// The five commands that read and write OpenClaw's configuration, over one table of documents,
// and the lifecycle lock that the port change shares with the gateway commands and the removal.

#include "commands/cli_gateway.hpp"
#include "deployment/gateway_port.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/locate.hpp"
#include "gateway_fixture.hpp"
#include "platform/files.hpp"
#include "platform/listeners.hpp"
#include "support/call.hpp"
#include "support/fake_openclaw.hpp"
#include "support/machine_env.hpp"
#include "support/machine_fakes.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

#include <functional>
#include <thread>

using namespace vantrix;
namespace fs = std::filesystem;

namespace {

// The port every update_gateway_port call in the table writes. The `after` column and the port
// check after a successful update both expect it.
constexpr std::uint16_t kNewPort = 19001;

// "=<answer as JSON>" or "!<error text>".
std::string outcome(const bridge::CommandResult& r) { return r ? "=" + r->dump() : "!" + r.error(); }

// A file that cannot be read gives a marker text rather than an error, so a comparison fails
// showing that marker instead of stopping the test.
std::string read_text(const fs::path& p) { return platform::read_file(p).value_or(std::string("<unreadable>")); }

// Keeps the permission bits (setuid, setgid and sticky included) and drops the file-type bits, so
// a regular file written 0600 compares equal to 0600u.
mode_t mode_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The default gateway port, where the commands look without a port in the configuration: a
// free port of the test's own (18789 in the program), so no test probes or ends a gateway of
// the machine there.
struct ConfigFixture : ::testing::Test {
    test::MachineEnv machine;
    test::TestContext tc;
    // Relies on tc being declared before this member. Members initialise in declaration order, so
    // tc.settings exists when the free port is stored into it and copied here.
    const std::uint16_t default_port = tc.settings.default_gateway_port = test::free_loopback_port();
    fs::path config = core::tree::config_file(machine.home);
    fs::path models = core::tree::models_file(machine.home);

    // With no arguments given, the call sends an empty JSON object, which the commands without
    // parameters accept.
    bridge::CommandResult call(const std::string& name, bridge::Json args = bridge::Json::object()) {
        return test::call_command(tc.ctx, name, std::move(args));
    }
};

// One document, and what each command answers for it. `token` and `model` are outcomes; `after`
// is the document after update_gateway_port(19001) as JSON, or "!" and the start of its error
// (the file then stays as it was).
struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no openclaw.json
    // Written to models.json when set. A provider there makes is_ai_auth_configured answer true
    // even when openclaw.json fails to parse, while get_configured_model still answers from
    // openclaw.json alone.
    std::optional<std::string> models_json;
    std::string token;   // the whole outcome, or an error prefix ending in "…"
    std::uint16_t port;  // kDefault: the default port
    bool auth;
    std::string model;
    std::string after;
};

// A trailing ellipsis marks an expected prefix: for "!abc…" the actual outcome need only begin
// with "!abc". The ellipsis takes several bytes in UTF-8, so its length is measured as a string
// rather than taken as one character.
bool matches(const std::string& actual, const std::string& expected) {
    if (expected.ends_with("…"))
        return actual.starts_with(expected.substr(0, expected.size() - std::string("…").size()));
    return actual == expected;
}

// Lists two providers with zhipu first. The model answer still picks deepseek, the first key in
// byte order, and the rewritten document sorts every key.
const std::string kFull = R"({
  "models": {"providers": {
     "zhipu": {"baseUrl": "https://z.example/v4", "apiKey": "zk", "models": [{"id": "glm-4"}]},
     "deepseek": {"baseUrl": "https://d.example/v1", "apiKey": "dk", "models": [{"id": "deepseek-chat"}, {"id": "r1"}]}}},
  "gateway": {"mode": "local", "auth": {"mode": "token", "token": "t0k"}, "port": 20000}
})";

// Rows holding this value are compared against the fixture's free port instead. Ports 70000, -1,
// 18789.5, 18790.0 and "18790" all fall back to the default, while 0 is read as 0.
constexpr std::uint16_t kDefault = 65535;  // not a port of any row

// Only a JSON text counts as a token: an empty string does, while a number or null does not. A
// null document or null gateway is rewritten as a fresh object that keeps the other keys. An array
// or text document, or an array gateway, refuses the update.
const Case kCases[] = {
    {"no file", std::nullopt, std::nullopt, "!无法读取配置文件 …", kDefault, false, "=null",
     R"({"gateway":{"port":19001}})"},
    {"empty object", "{}", std::nullopt, "!配置文件中未找到 gateway token", kDefault, false, "=null",
     R"({"gateway":{"port":19001}})"},
    {"full document", kFull, std::nullopt, R"(="t0k")", 20000, true,
     R"(={"apiKey":"dk","baseUrl":"https://d.example/v1","modelId":"deepseek-chat"})",
     R"({"gateway":{"auth":{"mode":"token","token":"t0k"},"mode":"local","port":19001},"models":{"providers":{)"
     R"("deepseek":{"apiKey":"dk","baseUrl":"https://d.example/v1","models":[{"id":"deepseek-chat"},{"id":"r1"}]},)"
     R"("zhipu":{"apiKey":"zk","baseUrl":"https://z.example/v4","models":[{"id":"glm-4"}]}}}})"},
    {"port 0", R"({"gateway":{"port":0}})", std::nullopt, "!配置文件中未找到 gateway token", 0, false, "=null",
     R"({"gateway":{"port":19001}})"},
    {"port 70000", R"({"gateway":{"port":70000}})", std::nullopt, "!配置文件中未找到 gateway token", kDefault, false,
     "=null", R"({"gateway":{"port":19001}})"},
    {"port -1", R"({"gateway":{"port":-1}})", std::nullopt, "!配置文件中未找到 gateway token", kDefault, false, "=null",
     R"({"gateway":{"port":19001}})"},
    {"port 18789.5", R"({"gateway":{"port":18789.5}})", std::nullopt, "!配置文件中未找到 gateway token", kDefault,
     false, "=null", R"({"gateway":{"port":19001}})"},
    {"port 18790.0", R"({"gateway":{"port":18790.0}})", std::nullopt, "!配置文件中未找到 gateway token", kDefault,
     false, "=null", R"({"gateway":{"port":19001}})"},
    {"port as text", R"({"gateway":{"port":"18790"}})", std::nullopt, "!配置文件中未找到 gateway token", kDefault,
     false, "=null", R"({"gateway":{"port":19001}})"},
    {"empty token", R"({"gateway":{"auth":{"token":""}}})", std::nullopt, R"(="")", kDefault, false, "=null",
     R"({"gateway":{"auth":{"token":""},"port":19001}})"},
    {"numeric token", R"({"gateway":{"auth":{"token":12}}})", std::nullopt, "!配置文件中未找到 gateway token", kDefault,
     false, "=null", R"({"gateway":{"auth":{"token":12},"port":19001}})"},
    {"null token", R"({"gateway":{"auth":{"token":null}}})", std::nullopt, "!配置文件中未找到 gateway token", kDefault,
     false, "=null", R"({"gateway":{"auth":{"token":null},"port":19001}})"},
    {"provider without models", R"({"models":{"providers":{"p":{"baseUrl":"u","apiKey":"k"}}}})", std::nullopt,
     "!配置文件中未找到 gateway token", kDefault, true, R"(={"apiKey":"k","baseUrl":"u","modelId":""})",
     R"({"gateway":{"port":19001},"models":{"providers":{"p":{"apiKey":"k","baseUrl":"u"}}}})"},
    {"provider with an empty model list", R"({"models":{"providers":{"p":{"baseUrl":"u","apiKey":"k","models":[]}}}})",
     std::nullopt, "!配置文件中未找到 gateway token", kDefault, true, R"(={"apiKey":"k","baseUrl":"u","modelId":""})",
     R"({"gateway":{"port":19001},"models":{"providers":{"p":{"apiKey":"k","baseUrl":"u","models":[]}}}})"},
    {"first provider not an object", R"({"models":{"providers":{"b":{"baseUrl":"u","apiKey":"k"},"a":5}}})",
     std::nullopt, "!配置文件中未找到 gateway token", kDefault, true, R"(={"apiKey":"","baseUrl":"","modelId":""})",
     R"({"gateway":{"port":19001},"models":{"providers":{"a":5,"b":{"apiKey":"k","baseUrl":"u"}}}})"},
    {"values of other types", R"({"models":{"providers":{"p":{"baseUrl":{"x":1},"apiKey":7,"models":[{"id":3}]}}}})",
     std::nullopt, "!配置文件中未找到 gateway token", kDefault, true, R"(={"apiKey":"","baseUrl":"","modelId":""})",
     R"({"gateway":{"port":19001},"models":{"providers":{"p":{"apiKey":7,"baseUrl":{"x":1},"models":[{"id":3}]}}}})"},
    {"no provider here but one in models.json", R"({"models":{"providers":{}}})",
     R"({"providers":{"custom":{"baseUrl":"u"}}})", "!配置文件中未找到 gateway token", kDefault, true, "=null",
     R"({"gateway":{"port":19001},"models":{"providers":{}}})"},
    {"empty file", "", std::nullopt, "!解析配置文件失败: …", kDefault, false, "!解析配置失败: …",
     "!解析配置文件失败: "},
    {"not JSON", "{\"gateway\":", R"({"providers":{"x":{}}})", "!解析配置文件失败: …", kDefault, true,
     "!解析配置失败: …", "!解析配置文件失败: "},
    {"byte-order mark", "\xEF\xBB\xBF{\"gateway\":{\"port\":20000}}", std::nullopt, "!解析配置文件失败: …", kDefault,
     false, "!解析配置失败: …", "!解析配置文件失败: "},
    {"comment", "{\"gateway\":{\"port\":20000}} // note", std::nullopt, "!解析配置文件失败: …", kDefault, false,
     "!解析配置失败: …", "!解析配置文件失败: "},
    {"trailing comma", "{\"gateway\":{\"port\":20000},}", std::nullopt, "!解析配置文件失败: …", kDefault, false,
     "!解析配置失败: …", "!解析配置文件失败: "},
    {"two values", "{} {}", std::nullopt, "!解析配置文件失败: …", kDefault, false, "!解析配置失败: …",
     "!解析配置文件失败: "},
    {"invalid UTF-8", "{\"gateway\":{\"port\":20000,\"x\":\"\xFF\"}}", std::nullopt, "!无法读取配置文件 …", kDefault,
     false, "!读取配置失败: …", "!读取配置文件失败: "},
    {"null document", "null", std::nullopt, "!配置文件中未找到 gateway token", kDefault, false, "=null",
     R"({"gateway":{"port":19001}})"},
    {"null gateway", R"({"gateway":null,"x":1})", std::nullopt, "!配置文件中未找到 gateway token", kDefault, false,
     "=null", R"({"gateway":{"port":19001},"x":1})"},
    {"array document", R"([{"gateway":{"port":20000}}])", std::nullopt, "!配置文件中未找到 gateway token", kDefault,
     false, "=null", "!更新配置失败: "},
    {"array gateway", R"({"gateway":[{"port":20000}]})", std::nullopt, "!配置文件中未找到 gateway token", kDefault,
     false, "=null", "!更新配置失败: "},
    {"text document", R"("openclaw")", std::nullopt, "!配置文件中未找到 gateway token", kDefault, false, "=null",
     "!更新配置失败: "},
};

TEST_F(ConfigFixture, EachCommandOverTheTableOfDocuments) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Wipes the OpenClaw folder before each row, so files from the previous row, the rewritten
        // config included, never carry over.
        fs::remove_all(core::tree::openclaw_home(machine.home));
        if (c.file) test::write_text(config, *c.file);
        if (c.models_json) test::write_text(models, *c.models_json);

        EXPECT_TRUE(matches(outcome(call("get_gateway_token")), c.token)) << outcome(call("get_gateway_token"));
        // The default port is the fixture's free one, so the expectation never depends on what
        // listens on the machine.
        EXPECT_EQ(outcome(call("get_config_gateway_port")),
                  "=" + std::to_string(c.port == kDefault ? default_port : c.port));
        EXPECT_EQ(outcome(call("is_ai_auth_configured")), c.auth ? "=true" : "=false");
        EXPECT_TRUE(matches(outcome(call("get_configured_model")), c.model)) << outcome(call("get_configured_model"));

        const auto updated = call("update_gateway_port", {{"port", kNewPort}});
        // On a refused update, the document must stay byte for byte as it was when one existed.
        // Without a file there is nothing to compare.
        if (c.after.starts_with("!")) {
            ASSERT_FALSE(updated);
            // Drops the '!' of the expected text and checks it only as a prefix, because the
            // parser's or reader's own message follows it.
            EXPECT_TRUE(updated.error().starts_with(c.after.substr(1))) << updated.error();
            if (c.file) {
                EXPECT_EQ(read_text(config), *c.file);
            }
        } else {
            ASSERT_TRUE(updated) << updated.error();
            // A successful update answers JSON null.
            EXPECT_EQ(*updated, nullptr);
            // Compared as parsed JSON so the layout does not matter here. The layout is pinned by
            // TheRewriteUsesOneLayoutAndKeepsEveryValue.
            EXPECT_EQ(nlohmann::json::parse(read_text(config)), nlohmann::json::parse(c.after));
            EXPECT_EQ(outcome(call("get_config_gateway_port")), "=19001");
        }
    }
}

TEST_F(ConfigFixture, AMissingFileIsNamedWithItsPathAndCause) {
    const auto r = call("get_gateway_token");
    ASSERT_FALSE(r);
    // The message joins the path, the system's text for ENOENT and its number 2.
    EXPECT_EQ(r.error(), "无法读取配置文件 " + config.string() + ": No such file or directory (os error 2)");
}

TEST_F(ConfigFixture, WithoutAHomeFolderTheCommandsSaySo) {
    machine.env.unset("HOME");
    for (const char* name : {"get_gateway_token", "is_ai_auth_configured", "get_configured_model"})
        EXPECT_EQ(outcome(call(name)), "!无法获取 HOME 目录") << name;
    EXPECT_EQ(outcome(call("update_gateway_port", {{"port", 1}})), "!无法获取 HOME 目录");
    // Only the port lookup still answers without HOME, falling back to the default port, while the
    // other four commands refuse.
    EXPECT_EQ(outcome(call("get_config_gateway_port")), "=" + std::to_string(default_port));
}

TEST_F(ConfigFixture, ABadPortArgumentIsRefusedBeforeTheCommandRuns) {
    EXPECT_FALSE(call("update_gateway_port", {{"port", 70000}}));
    EXPECT_FALSE(call("update_gateway_port", bridge::Json::object()));
    // Both calls fail in argument checking, before the command runs, so no configuration file is
    // ever created.
    EXPECT_FALSE(fs::exists(config));
}

TEST_F(ConfigFixture, ANewFileHasFiveLinesInAPrivateFolder) {
    // HOME points at folders that do not exist yet. The write creates them, makes the folder
    // holding the file owner-only, and writes the file owner read-write in the indented layout
    // with no trailing newline.
    machine.env.set("HOME", (machine.home / "not" / "yet").string());
    const auto file = core::tree::config_file(machine.home / "not" / "yet");
    ASSERT_TRUE(call("update_gateway_port", {{"port", 18789}}));
    EXPECT_EQ(read_text(file), "{\n  \"gateway\": {\n    \"port\": 18789\n  }\n}");
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(ConfigFixture, TheRewriteUsesOneLayoutAndKeepsEveryValue) {
    // Keys out of order and in both cases, a value with every kind of escape, non-ASCII text,
    // floats with and without a fraction, and an integer at the unsigned 64-bit maximum.
    test::write_text(config,
                     "{\"z\":[],\"b\":{},\"gateway\":{\"port\":1,\"auth\":{\"token\":\"a\\\"b\\\\c/d\"}},"
                     "\"text\":\"中文 ✅\\u0001\\b\\f\\n\\r\\t\",\"n\":[2.0,1.5,-3,18446744073709551615,0.1],"
                     "\"A\":true,\"a\":null}");
    ASSERT_TRUE(call("update_gateway_port", {{"port", 18790}}));
    EXPECT_EQ(read_text(config),
              "{\n"
              "  \"A\": true,\n"
              "  \"a\": null,\n"
              "  \"b\": {},\n"
              "  \"gateway\": {\n"
              "    \"auth\": {\n"
              "      \"token\": \"a\\\"b\\\\c/d\"\n"
              "    },\n"
              "    \"port\": 18790\n"
              "  },\n"
              "  \"n\": [\n"
              "    2.0,\n"
              "    1.5,\n"
              "    -3,\n"
              "    18446744073709551615,\n"
              "    0.1\n"
              "  ],\n"
              "  \"text\": \"中文 ✅\\u0001\\b\\f\\n\\r\\t\",\n"
              "  \"z\": []\n"
              "}");
}

TEST_F(ConfigFixture, TheRewriteKeepsTheFilesPermissions) {
    test::write_text(config, R"({"gateway":{"port":1}})");
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(call("update_gateway_port", {{"port", 2}}));
    // The user's 0640 survives, so the rewrite does not reset an existing file to the 0600 given
    // to a new one.
    EXPECT_EQ(mode_of(config), 0640u);
}

// A write that fails part-way (here the file-size limit of the process) leaves the old file
// whole: it holds the gateway token and the API keys.
TEST_F(ConfigFixture, AFailedWriteLeavesTheOriginalWhole) {
    // Roughly 6000 bytes, far past the 1024-byte limit set below, so writing the new copy cannot
    // complete.
    const std::string original =
        R"({"gateway":{"auth":{"token":"keep-me"},"port":1},"models":{"providers":{"p":{"apiKey":")" +
        std::string(6000, 'k') + R"("}}}})";
    test::write_text(config, original);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring the
    // signal turns the overrun into a failed write instead.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto r = call("update_gateway_port", {{"port", 2}});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("写入配置文件失败: ")) << r.error();
    EXPECT_EQ(read_text(config), original);
    // Only the original may remain in the folder, so the partial copy has to be removed after the
    // failure.
    for (const auto& entry : fs::directory_iterator(config.parent_path()))
        EXPECT_EQ(entry.path().filename(), "openclaw.json") << "left behind: " << entry.path();
}

// Each answers at once with its own text: the document is read only as a regular file, opened
// without waiting, and only up to a size no real one comes near.
TEST_F(ConfigFixture, AnOddFileAtThePathIsUnreadableAndNeverWaitedFor) {
    struct Odd {
        const char* what;
        std::function<void()> make;
        std::string cause;
    } odd[] = {
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }, "不是普通文件"},
        {"link to an endless device", [&] { fs::create_symlink("/dev/zero", config); }, "不是普通文件"},
        {"folder", [&] { fs::create_directory(config); }, "Is a directory (os error 21)"},
        {"file above 8 MiB",
         [&] {
             // The token alone is 8388608 bytes, so together with the surrounding JSON the file is
             // just past the limit named in the cause.
             test::write_text(config,
                              R"({"gateway":{"auth":{"token":")" + std::string(8 * 1024 * 1024, 't') + R"("}}})");
         },
         "文件过大 (超过 8388608 字节)"},
    };
    for (const auto& o : odd) {
        SCOPED_TRACE(o.what);
        fs::remove_all(core::tree::openclaw_home(machine.home));
        fs::create_directories(config.parent_path());
        o.make();
        EXPECT_EQ(outcome(call("get_gateway_token")), "!无法读取配置文件 " + config.string() + ": " + o.cause);
        // The port lookup absorbs the read failure and falls back to the default, and the auth
        // check answers false. The other three commands report the cause after a prefix of their
        // own.
        EXPECT_EQ(outcome(call("get_config_gateway_port")), "=" + std::to_string(tc.settings.default_gateway_port));
        EXPECT_EQ(outcome(call("is_ai_auth_configured")), "=false");
        EXPECT_EQ(outcome(call("get_configured_model")), "!读取配置失败: " + o.cause);
        EXPECT_EQ(outcome(call("update_gateway_port", {{"port", kNewPort}})), "!读取配置文件失败: " + o.cause);
    }
}

TEST_F(ConfigFixture, PortZeroIsRefusedAndTheFileKept) {
    const std::string original = R"({"gateway":{"port":20000}})";
    test::write_text(config, original);
    // Zero fails argument checking with the decoder's own text, before the command reads or writes
    // anything.
    EXPECT_EQ(
        outcome(call("update_gateway_port", {{"port", 0}})),
        "!invalid args `port` for command `update_gateway_port`: invalid value: integer `0`, expected a port from "
        "1 to 65535");
    EXPECT_EQ(read_text(config), original);
}

// A writer ended between writing its copy and renaming it leaves the copy, which holds the token
// and the keys; the next write removes it, but never a copy a live writer still holds, nor a
// file of the user's that only looks like one.
TEST_F(ConfigFixture, TheNextWriteRemovesCopiesThatAnEndedWriterLeft) {
    test::write_text(config, R"({"gateway":{"auth":{"token":"secret"},"port":1}})");
    const auto dir = config.parent_path();
    // Writes a private file holding the token and backdates both its access and modification times
    // by age_seconds.
    auto copy = [&](const std::string& name, int age_seconds) {
        const auto p = dir / name;
        test::write_text(p, "{\"gateway\":{\"auth\":{\"token\":\"secret\"}}}");
        ::chmod(p.c_str(), 0600);
        const timespec times[2] = {{::time(nullptr) - age_seconds, 0}, {::time(nullptr) - age_seconds, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
        return p;
    };
    // The writer's name pattern and a minute old: this one is removed.
    const auto stale = copy(".openclaw.json.vantrix-a1B2c3", 60);
    // Same pattern and age, but held under an exclusive flock, so it is kept.
    const auto held = copy(".openclaw.json.vantrix-d4E5f6", 60);
    const int held_fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held_fd, LOCK_EX), 0);
    // Just written, so too new to count as left behind.
    const auto fresh = copy(".openclaw.json.vantrix-g7H8i9", 0);
    // The suffix is longer than the six characters of the pattern, so it is kept.
    const auto other = copy(".openclaw.json.vantrix-toolong7", 60);
    // This name and the one below differ from the pattern only in prefix or base name, and both
    // stay.
    const auto user_named = copy("openclaw.json.tmp-a1B2c3", 60);
    test::write_text(dir / ".keep.json.vantrix-a1B2c3", "{}");

    ASSERT_TRUE(call("update_gateway_port", {{"port", 2}}));
    ::close(held_fd);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(user_named));
    EXPECT_TRUE(fs::exists(dir / ".keep.json.vantrix-a1B2c3"));
    // Despite the sweep, the write itself lands.
    EXPECT_EQ(outcome(call("get_config_gateway_port")), "=2");
}

TEST_F(ConfigFixture, TheProviderOfTheDefaultModelIsTheConfiguredOne) {
    // A save onto another provider leaves the old entry in place; the default model names the new one.
    const std::string providers = R"("models":{"providers":{"custom-a-1":{"apiKey":"old","baseUrl":"https://a/v1",)"
                                  R"("models":[{"id":"m-old"}]},"custom-b-2":{"apiKey":"new","baseUrl":"https://b/v1",)"
                                  R"("models":[{"id":"m-first"},{"id":"m-new"}]}}})";
    // The primary names provider/model and splits at the first slash only, so 'org/model' stays
    // whole. A primary naming an absent provider, lacking a slash, with an empty model, or that is
    // not text falls back to the first provider in byte order with its first model: custom-a-1
    // sorts before custom-b-2, which gives m-old.
    struct PrimaryCase {
        const char* primary;
        const char* model;
    } cases[] = {
        {R"("custom-b-2/m-new")", R"(={"apiKey":"new","baseUrl":"https://b/v1","modelId":"m-new"})"},
        {R"("custom-b-2/org/model")", R"(={"apiKey":"new","baseUrl":"https://b/v1","modelId":"org/model"})"},
        {R"("gone/m")", R"(={"apiKey":"old","baseUrl":"https://a/v1","modelId":"m-old"})"},
        {R"("custom-b-2")", R"(={"apiKey":"old","baseUrl":"https://a/v1","modelId":"m-old"})"},
        {R"("custom-b-2/")", R"(={"apiKey":"old","baseUrl":"https://a/v1","modelId":"m-old"})"},
        {"7", R"(={"apiKey":"old","baseUrl":"https://a/v1","modelId":"m-old"})"},
    };
    for (const auto& c : cases) {
        test::write_text(config, std::string("{") + providers + R"(,"agents":{"defaults":{"model":{"primary":)" +
                                     c.primary + "}}}}");
        EXPECT_EQ(outcome(call("get_configured_model")), c.model) << c.primary;
    }
    // The agent's own model comes first, without the credential it pins.
    const PrimaryCase own[] = {
        {R"("custom-a-1/m-old@custom-a-1:setup-1")", R"(={"apiKey":"old","baseUrl":"https://a/v1","modelId":"m-old"})"},
        {R"({"primary":"custom-a-1/m@2024"})", R"(={"apiKey":"old","baseUrl":"https://a/v1","modelId":"m@2024"})"},
        {R"("")", R"(={"apiKey":"new","baseUrl":"https://b/v1","modelId":"m-new"})"},
    };
    // An entry's model under agents.entries.main overrides the defaults. The text
    // 'custom-a-1/m-old@custom-a-1:setup-1' yields m-old, while the object's primary
    // 'custom-a-1/m@2024' keeps m@2024. An empty text falls back to the defaults' primary.
    for (const auto& c : own) {
        test::write_text(config, std::string("{") + providers +
                                     R"(,"agents":{"defaults":{"model":{"primary":"custom-b-2/m-new"}},)"
                                     R"("entries":{"main":{"model":)" +
                                     c.primary + "}}}}");
        EXPECT_EQ(outcome(call("get_configured_model")), c.model) << c.primary;
    }
}

TEST_F(ConfigFixture, TheFirstProviderIsTheFirstInByteOrder) {
    test::write_text(config, R"({"models":{"providers":{"zhipu":{"apiKey":"z"},"Zed":{"apiKey":"Z"},)"
                             R"("deepseek":{"apiKey":"d"},"custom":{"apiKey":"c"}}}})");
    // Byte order puts 'Zed' before 'custom', 'deepseek' and 'zhipu' because uppercase letters sort
    // below lowercase. A provider with no baseUrl or models answers empty texts for both.
    EXPECT_EQ(outcome(call("get_configured_model")), R"(={"apiKey":"Z","baseUrl":"","modelId":""})");
}

}  // namespace

// ---- update_gateway_port on a linked file, and on documents that are not objects ----------

namespace {

// The listener table is a fake here: whatever the documents say, no real process is ended.
struct PortWriteFixture : ConfigFixture {
    std::shared_ptr<test::FakeListenerTable> listeners = std::make_shared<test::FakeListenerTable>();
    // The fake is swapped in during SetUp, after the base members are built, so every command this
    // fixture runs sees it instead of the machine's table.
    void SetUp() override { tc.platform.listeners = listeners; }
};

// A user who keeps openclaw.json elsewhere (a dotfiles folder, say) keeps the link: the new
// port goes into the file it leads to.
TEST_F(PortWriteFixture, ALinkedFileStaysALinkAndItsTargetGetsThePort) {
    const fs::path real = machine.root / "dotfiles" / "openclaw.json";
    test::write_text(real, R"({"gateway":{"auth":{"token":"t0k"},"port":1}})");
    fs::create_directories(config.parent_path());
    // A relative link from the config folder up to the dotfiles folder. It must read back
    // unchanged after the write, so the writer follows the link rather than replacing it.
    fs::create_symlink("../../dotfiles/openclaw.json", config);

    ASSERT_TRUE(call("update_gateway_port", {{"port", kNewPort}}));
    ASSERT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(fs::read_symlink(config), "../../dotfiles/openclaw.json");
    EXPECT_EQ(nlohmann::json::parse(read_text(real)),
              nlohmann::json::parse(R"({"gateway":{"auth":{"token":"t0k"},"port":19001}})"));
    EXPECT_EQ(outcome(call("get_gateway_token")), R"(="t0k")");
    // Neither folder may hold a leftover copy once the write has finished.
    for (const auto& dir : {config.parent_path(), real.parent_path()})
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename(), "openclaw.json") << "left behind: " << entry.path();
}

// The whole error text, for each kind of value that is not an object; the file stays as it was.
TEST_F(PortWriteFixture, ADocumentOrGatewayThatIsNoObjectIsRefusedWithItsOwnText) {
    const std::string top = "更新配置失败: 配置文件的顶层不是 JSON 对象";
    const std::string gateway = "更新配置失败: 配置文件中的 gateway 不是 JSON 对象";
    const std::pair<const char*, std::string> cases[] = {
        {R"([{"gateway":{"port":20000}}])", top},
        {R"("openclaw")", top},
        {"18789", top},
        {"true", top},
        {R"({"gateway":[{"port":20000}]})", gateway},
        {R"({"gateway":"local"})", gateway},
        {R"({"gateway":20000})", gateway},
        {R"({"gateway":false})", gateway},
    };
    for (const auto& [document, text] : cases) {
        SCOPED_TRACE(document);
        test::write_text(config, document);
        EXPECT_EQ(outcome(call("update_gateway_port", {{"port", kNewPort}})), "!" + text);
        EXPECT_EQ(read_text(config), document);
    }
    // No case gets as far as ending a gateway: the fake table records no terminations.
    EXPECT_TRUE(listeners->terminated.empty());
}

}  // namespace

namespace {

// Whether the process runs (a zombie has ended).
bool process_runs(std::uint32_t pid) { return !platform::process_has_ended(pid); }

// The gateway commands and the removal's process step run one at a time: while another piece of
// lifecycle work holds the lock, each waits, having done nothing, and goes on once it is free.
struct LifecycleFixture : test::FakeOpenClawFixture {
    std::uint16_t port = 0;
    void SetUp() override {
        FakeOpenClawFixture::SetUp();
        // When the base SetUp skipped the test, the port and the configuration are left untouched.
        if (IsSkipped()) return;
        // One free port goes into both the settings and openclaw.json, so the gateway these tests
        // start listens where the commands look.
        port = tc.settings.default_gateway_port = test::free_loopback_port();
        write_config(fmt::format(R"({{"gateway":{{"port":{}}}}})", port));
    }
    // The gateway of the last "Gateway 进程已在后台启动 (PID: N)" line from `from` on.
    std::optional<std::uint32_t> last_started(std::size_t from) {
        const auto lines = tc.sink.log_lines();
        std::optional<std::uint32_t> pid;
        for (std::size_t i = from; i < lines.size(); ++i)
            if (auto p = test::started_gateway_pid({lines[i]})) pid = p;
        // Each pid found is registered with the fixture's reaper, even when a later assertion
        // stops the test.
        if (pid) reaper.add(*pid);
        return pid;
    }
    std::optional<std::uint32_t> start_gateway() {
        // Counts the log lines before the call, so only the lines of this start are searched.
        const auto from = tc.sink.log_lines().size();
        const auto r = call("start_gateway", {{"openclawBin", nullptr}});
        EXPECT_TRUE(r) << r.error();
        return last_started(from);
    }
};

TEST_F(LifecycleFixture, EachLifecycleCommandWaitsForTheLockHavingDoneNothing) {
    const std::uint16_t moved = test::free_loopback_port();
    struct Step {
        std::string command;
        bridge::Json args;
        bool needs_gateway;
        std::string last_line_while_held;  // empty: no event at all
        bool gateway_runs_after;
        bool without_config = false;  // the configuration file is removed first
    };
    // The steps run in order and share one gateway: restart and stop reuse the one started earlier
    // while it still runs. The last update removes the config first, so there is no gateway to
    // stop and writing the file would be its first action.
    const Step steps[] = {
        {"start_gateway", {{"openclawBin", nullptr}}, false, "", true},
        {"restart_gateway", {{"openclawBin", nullptr}}, true, "", true},
        {"stop_gateway", {{"openclawBin", nullptr}}, true, "", false},
        {"update_gateway_port", {{"port", moved}}, true, "", false},
        // Its banner comes first; the step that ends processes waits.
        {"cleanup_openclaw", bridge::Json::object(), true, "[1/6] 停止 OpenClaw 进程...", false},
        // No gateway to stop first: writing the new file is the first thing it would do.
        {"update_gateway_port", {{"port", moved}}, false, "", false, true},
    };
    std::optional<std::uint32_t> gateway;
    for (const auto& c : steps) {
        SCOPED_TRACE(c.command);
        // A gateway is started only when the step needs one and the previous one has gone, since
        // stop and the port change leave none running.
        if (c.needs_gateway && !(gateway && process_runs(*gateway))) gateway = start_gateway();
        if (c.needs_gateway) {
            ASSERT_TRUE(gateway && process_runs(*gateway));
        }
        if (c.without_config) {
            std::filesystem::remove(core::tree::config_file(machine.home));
        }
        const std::string config_before = platform::read_file(core::tree::config_file(machine.home)).value_or("");
        const auto events_before = tc.sink.events().size();

        // The test thread holds the lifecycle lock while the command runs behind the bridge and
        // answers through the probe.
        auto held = commands::cli::gateway_lifecycle_lock();
        test::CallProbe probe;
        bridge::handle_call(test::make_call(c.command, c.args, probe.responder()), tc.ctx);
        // For 1.5 s under the held lock, the command must not answer, emit an event, touch the
        // gateway or rewrite the file. For cleanup_openclaw only its banner may appear.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_FALSE(probe.ready());
        const auto events = tc.sink.events();
        if (c.last_line_while_held.empty()) {
            EXPECT_EQ(events.size(), events_before) << events.back().payload;
        } else {
            const auto lines = tc.sink.log_lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), c.last_line_while_held);
        }
        if (c.needs_gateway) {
            EXPECT_TRUE(process_runs(*gateway));
        } else {
            // A step without a gateway must not have started one while waiting.
            EXPECT_FALSE(core::is_port_listening(port));
        }
        EXPECT_EQ(platform::read_file(core::tree::config_file(machine.home)).value_or(""), config_before);

        const auto from = tc.sink.log_lines().size();
        held.unlock();
        // Once the lock is released the command runs to its end; 120 s bounds a full start or
        // stop.
        const auto answer = probe.wait(std::chrono::seconds(120));
        ASSERT_TRUE(answer) << "no answer once the lock was free";
        EXPECT_TRUE(*answer) << answer->error();
        if (c.command == "update_gateway_port") {
            // The new port is in the configuration afterwards, even for the step that had removed
            // the file first.
            EXPECT_EQ(core::read_gateway_port(0), moved);
        }
        // A restart leaves a new pid, so the gateway tracked for the following steps is the one
        // from the last start line.
        if (auto started = last_started(from)) gateway = started;
        if (gateway && !c.gateway_runs_after) {
            bool gone = false;
            // Polls up to 100 times at 50 ms intervals, about five seconds, for the gateway to
            // end.
            for (int i = 0; i < 100 && !gone; ++i) {
                gone = !process_runs(*gateway);
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(gone) << "the gateway still runs after " << c.command;
        }
        if (c.gateway_runs_after) {
            EXPECT_TRUE(gateway && process_runs(*gateway));
        }
    }
}

}  // namespace
