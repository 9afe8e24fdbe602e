/*
 * Tests for the text that passes between the shell and its page: answers framed as a JSON object
 * with `ok` or `error`, server-sent events, the page's call messages, the nesting limit of the
 * call reader, and the script carrying settings. The shell's own settings and the environment
 * settings are checked as they reach the page.
 */
#include "shell/framing.hpp"

#include <gtest/gtest.h>
#include <map>
#include <optional>

using namespace vantrix;
using bridge::Json;

namespace {

// One answer-framing case: a label for messages, the result, and the exact text expected.
struct FrameCase {
    const char* name;
    bridge::CommandResult result;
    const char* text;
};

TEST(AnswerFraming, WritesValuesAndErrorsAsJsonWhateverTheyHold) {
    // Values end up under "ok" and errors under "error"; quotes and backslashes are escaped,
    // "</script>", U+2028 and non-ASCII text pass through unescaped, and each invalid UTF-8 byte
    // becomes U+FFFD.
    const FrameCase cases[] = {
        {"null", Json(nullptr), R"({"ok":null})"},
        {"quotes", Json("say \"hi\" \\ </script>"), R"({"ok":"say \"hi\" \\ </script>"})"},
        {"line feeds", Json("a\nb\r\nc\u2028"), "{\"ok\":\"a\\nb\\r\\nc\u2028\"}"},
        {"chinese", Json("部署完成 ✅"), R"({"ok":"部署完成 ✅"})"},
        {"record", Json{{"running", true}, {"port", 18789}, {"pid", nullptr}},
         R"({"ok":{"running":true,"port":18789,"pid":null}})"},
        {"error", std::unexpected(std::string("onboard 失败: \"x\"\n")), R"({"error":"onboard 失败: \"x\"\n"})"},
        {"invalid utf-8", Json(std::string("bad \xff\xfe end")), "{\"ok\":\"bad \xef\xbf\xbd\xef\xbf\xbd end\"}"},
        {"invalid utf-8 error", std::unexpected(std::string("\xc3(")), "{\"error\":\"\xef\xbf\xbd(\"}"},
    };
    for (const auto& c : cases) {
        const std::string framed = shell::frame_answer(c.result);
        // The frame must match byte for byte, not just parse to the same value.
        EXPECT_EQ(framed, c.text) << c.name;
        // Whatever it holds, the frame is one valid JSON document.
        EXPECT_FALSE(Json::parse(framed, nullptr, false).is_discarded()) << c.name;
    }
}

TEST(EventFraming, KeepsEachEventOneServerSentEvent) {
    EXPECT_EQ(shell::sse_event("deploy:log", R"({"line":"a\nb"})"),
              "event: deploy:log\ndata: {\"line\":\"a\\nb\"}\n\n");
    // Raw line breaks (never in compact JSON) become separate data lines, which the browser
    // joins with a line feed again; a break in the name cannot start a new field.
    EXPECT_EQ(shell::sse_event("x\ny", "1\r\n2\r3\n4"), "event: xy\ndata: 1\ndata: 2\ndata: 3\ndata: 4\n\n");
    // Non-ASCII data passes through unchanged.
    EXPECT_EQ(shell::sse_event("deploy:log", R"({"line":"中文"})"), "event: deploy:log\ndata: {\"line\":\"中文\"}\n\n");
}

TEST(PageMessage, ParsesCallsAndRefusesMalformedOnes) {
    // A full call: command, arguments and nonce.
    auto m = shell::parse_page_message(R"({"cmd":"greet","args":{"name":"张三"},"nonce":"abc"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->command, "greet");
    EXPECT_EQ(std::get<Json>(m->args)["name"], "张三");
    EXPECT_EQ(m->nonce, "abc");

    auto bare = shell::parse_page_message(R"({"cmd":"get_home_dir"})");
    ASSERT_TRUE(bare);
    // Missing arguments become an empty object, and a missing nonce an empty string.
    EXPECT_EQ(std::get<Json>(bare->args), Json::object());
    EXPECT_EQ(bare->nonce, "");

    // Refused: empty text, non-JSON, an array, no command, a non-string command and a command with
    // invalid UTF-8.
    for (const char* bad : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})", "{\"cmd\":\"x\xff\"}"})
        EXPECT_FALSE(shell::parse_page_message(bad)) << bad;
}

// The window's page and the loopback transport share the reader, so one table covers both.
TEST(CallJson, RefusesNestingBeyondItsDepthWithoutRecursing) {
    // Builds `levels` opening brackets followed by as many closing ones.
    auto nested = [](std::size_t levels, char open, char close) {
        return std::string(levels, open) + std::string(levels, close);
    };
    // 512 levels are a real value's limit; the call's own object is the first of them.
    EXPECT_TRUE(bridge::parse_call_json(nested(512, '[', ']')));
    // One level over, far over, and far over with nothing closed all give the depth error, not a
    // syntax error, so the depth is checked before the text must be complete.
    for (const auto& deep : {nested(513, '[', ']'), nested(60000, '[', ']'), std::string(60000, '[')}) {
        auto r = bridge::parse_call_json(deep);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "the arguments nest deeper than 512 levels");
    }
    std::string objects;
    // Deep objects are held to the same limit as deep arrays.
    for (int i = 0; i < 60000; ++i) objects += "{\"a\":";
    objects += "1" + std::string(60000, '}');
    EXPECT_EQ(bridge::parse_call_json(objects).error().text, "the arguments nest deeper than 512 levels");
    // Text that fails only as JSON gets the syntax error.
    EXPECT_EQ(bridge::parse_call_json("{").error().text, "the arguments are not valid JSON");

    // The deep value sits inside an otherwise valid call, so the limit covers the whole message,
    // and `parse_page_message` passes the reader's text on as its error.
    const std::string call =
        R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":)" + nested(60000, '[', ']') + "}}";
    auto m = shell::parse_page_message(call);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "the arguments nest deeper than 512 levels");
}

TEST(PageSettings, TravelAsOneStringLiteralThatParsesBackToTheSettings) {
    core::Settings s;
    s.cdn_base_url = "http://127.0.0.1:9/dozavi/bhvopenclaw/";
    // A guide address with a quote, a closing script tag, a line feed and U+2028, which must not
    // end the string or the script.
    s.guide_url = "https://x/\"</script><script>alert(1)</script>\n\u2028";
    s.provider_base_urls["ZHIPU"] = "https://zhipu.example/api";
    const std::string script = shell::settings_script(s);

    const std::string open = "JSON.parse(";
    const auto start = script.find(open);
    ASSERT_NE(start, std::string::npos);
    // The literal lies between "JSON.parse(" and the text that follows its closing parentheses.
    const auto end = script.find(")), writable");
    ASSERT_NE(end, std::string::npos);
    // Parsed twice: once to a string, then that string to the settings, which must equal
    // `page_settings`.
    const Json literal = Json::parse(script.substr(start + open.size(), end - start - open.size()));
    ASSERT_TRUE(literal.is_string());
    const Json settings = Json::parse(literal.get<std::string>());
    EXPECT_EQ(settings, shell::page_settings(s));
    EXPECT_EQ(settings["guideUrl"], s.guide_url);
    EXPECT_EQ(settings["providerBaseUrls"]["ZHIPU"], "https://zhipu.example/api");
    // The text between the parentheses is a string literal, so nothing in it is script.
    EXPECT_EQ(script.substr(start + open.size(), 1), "\"");
}

}  // namespace

TEST(PageSettings, CarryTheContactsAndProviderPagesFromTheEnvironment) {
    const std::map<std::string, std::string> env{
        {"VANTRIX_CUSTOMER_SERVICE_QQ", "800012345"},
        {"VANTRIX_CUSTOMER_SERVICE_QQ_BASE_URL", "http://127.0.0.1:9/qq"},
        {"VANTRIX_CUSTOMER_SERVICE_WECHAT_ID", "kf-1"},
        {"VANTRIX_CUSTOMER_SERVICE_WECHAT_BASE_URL", ""},
        {"VANTRIX_PROVIDER_ZHIPU_REGISTER_URL", "http://127.0.0.1:9/zhipu/register"},
        {"VANTRIX_PROVIDER_DEEPSEEK_API_KEY_URL", "http://127.0.0.1:9/deepseek/keys"},
    };
    // Settings read from a lookup where a missing variable answers nothing.
    const auto s = core::load_settings([&](std::string_view name) -> std::optional<std::string> {
        const auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
    const Json page = shell::page_settings(s);
    EXPECT_EQ(page["customerServiceQq"], "800012345");
    EXPECT_EQ(page["customerServiceQqBaseUrl"], "http://127.0.0.1:9/qq");
    EXPECT_EQ(page["customerServiceWechatId"], "kf-1");
    // An empty variable overrides the build's value: not configured.
    EXPECT_EQ(page["customerServiceWechatBaseUrl"], "");
    EXPECT_EQ(page["providerRegisterUrls"]["ZHIPU"], "http://127.0.0.1:9/zhipu/register");
    // With no variable for it, this provider's registration page reads empty.
    EXPECT_EQ(page["providerRegisterUrls"]["DEEPSEEK"], "");
    EXPECT_EQ(page["providerApiKeyUrls"]["DEEPSEEK"], "http://127.0.0.1:9/deepseek/keys");
    // Every listed provider has an API key page entry, set by the environment or not.
    for (const char* id : {"ZHIPU", "QWEN", "TONGYI", "DEEPSEEK", "DOUBAO", "SCNET"})
        EXPECT_TRUE(page["providerApiKeyUrls"].contains(id)) << id;
}
