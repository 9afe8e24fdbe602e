/*
 * Tests the usage-event report command and its parts. sign_usage_event and usage_event_body are
 * checked against fixed strings. serve_reports plays the report service: the path after /api/
 * chooses a canned body, an error status or a stall. Through it the tests check what the command
 * posts, how the answer body becomes the verdict, and the time-outs. They also check the refusal
 * when no base URL is set, parse_i32_decimal on its own, and how get_union_id_cmd reads and
 * range-checks a registry value.
 */
#include "commands/event_report.hpp"
#include "platform/registry.hpp"
#include "support/call.hpp"
#include "support/machine_env.hpp"
#include "support/network_test_server.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace vantrix;
using namespace std::chrono_literals;
using bridge::Json;
namespace report = commands::event_report;

namespace {

// The expected sixteen hex digits pin the signature for ordinary values and for negative numbers
// in the first and last place.
TEST(SignUsageEvent, Md5OfTheFourValuesMiddleSixteenDigits) {
    EXPECT_EQ(report::sign_usage_event(10001, "0123456789ABCDEF0123456789ABCDEF", "1.2.20.0", 3), "a32425df251001f9");
    EXPECT_EQ(report::sign_usage_event(-5, "p", "v", -7), "fcdfaee0f344a956");
}

TEST(UsageEventBody, MembersInByteOrderCompact) {
    // Fields in order: endpoint, v, a, u, p, m. The k of -5, "p", "v", -7 equals the second
    // signature above, so k covers a, p, v and m. The endpoint does not appear in the body.
    const report::UsageEvent e{"clientact", "v", -5, -1, "p", -7};
    EXPECT_EQ(report::usage_event_body(e), R"({"a":-5,"k":"fcdfaee0f344a956","m":-7,"p":"p","u":-1,"v":"v"})");
    // A p made only of digits stays a JSON string, not a number.
    const report::UsageEvent numeric{"clientevent", "12", 1, 2, "34", 5};
    EXPECT_EQ(Json::parse(report::usage_event_body(numeric)).at("p"), "34");
}

// Answers the body named by the path: /api/<name>.
void serve_reports(test::ScriptedConnection& c) {
    // Drops the five characters of "/api/", so target "/api/one" yields "one".
    const std::string name = c.request().target.substr(5);
    const std::pair<const char*, const char*> bodies[] = {
        {"one", "1"},    {"one-lf", "1\n"},   {"one-spaced", "  1  "}, {"plus", "+1"},
        {"minus", "-1"}, {"zero", "0"},       {"empty", ""},           {"blanks", "   "},
        {"word", "ok"},  {"fraction", "1.5"}, {"big", "2147483648"},   {"object", R"({"code":1})"}};
    // A 500 whose body is "1". TheBodyIsTheVerdict expects 1 back, so the status does not decide
    // the verdict.
    if (name == "status500") return void(c.respond(500, "1"));
    if (name == "stall-head") return void(c.pause(30s));
    if (name == "stall-body") {
        // Announces 5 bytes but sends 1, then goes silent, so only reading the body can time out.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n1");
        c.pause(30s);
        return;
    }
    for (const auto& [n, body] : bodies)
        if (name == n) return void(c.respond(200, body));
    // Any name not in the table gets a 404 with an empty body.
    c.respond(404, "");
}

class SendEventReport : public ::testing::Test {
protected:
    test::ScriptedServer server{serve_reports};
    test::TestContext t;
    // Points the command's base URL at this server. PostsTheSignedBody shows endpoint "one"
    // arriving as target /api/one.
    SendEventReport() { t.settings.usage_report_base_url = server.url(""); }
    bridge::CommandResult send(const std::string& endpoint) {
        return test::call_command(t.ctx, "send_event_report",
                                  Json{{"endpoint", endpoint},
                                       {"v", "1.2.20.0"},
                                       {"a", 10001},
                                       {"u", 1111},
                                       {"p", "0123456789ABCDEF0123456789ABCDEF"},
                                       {"m", 3}});
    }
};

TEST_F(SendEventReport, PostsTheSignedBody) {
    auto r = send("one");
    ASSERT_TRUE(r.has_value()) << r.error();
    // The verdict is the integer in the answer body.
    EXPECT_EQ(*r, Json(1));
    const auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/one");
    // Keys come sorted, and k is the signature checked in SignUsageEvent for these same four
    // values.
    EXPECT_EQ(
        req.body,
        R"({"a":10001,"k":"a32425df251001f9","m":3,"p":"0123456789ABCDEF0123456789ABCDEF","u":1111,"v":"1.2.20.0"})");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("User-Agent"), std::nullopt);
}

TEST_F(SendEventReport, TheBodyIsTheVerdict) {
    // A trailing newline, spaces around the number and a leading plus are all accepted. The 500
    // answer still yields its body's 1.
    const std::pair<const char*, int> numbers[] = {{"one", 1},    {"one-lf", 1}, {"one-spaced", 1}, {"plus", 1},
                                                   {"minus", -1}, {"zero", 0},   {"status500", 1}};
    for (const auto& [endpoint, n] : numbers) {
        auto r = send(endpoint);
        ASSERT_TRUE(r.has_value()) << endpoint << ": " << r.error();
        EXPECT_EQ(*r, Json(n)) << endpoint;
    }
    // Refused bodies: empty, blanks only, a word, a fraction, a JSON object, and 2147483648, one
    // past the int32 maximum. The error quotes the raw body.
    const std::pair<const char*, const char*> refused[] = {{"empty", ""},         {"blanks", "   "},
                                                           {"word", "ok"},        {"fraction", "1.5"},
                                                           {"big", "2147483648"}, {"object", R"({"code":1})"}};
    for (const auto& [endpoint, body] : refused) {
        auto r = send(endpoint);
        ASSERT_FALSE(r.has_value()) << endpoint;
        EXPECT_EQ(r.error(), fmt::format("响应解析失败: {}", body));
    }
}

TEST_F(SendEventReport, TimeOutsAndMissingSettings) {
    auto profile = report::report_profile();
    // Time enough for a busy machine to bring the head; the server's silence is far longer.
    profile.total_timeout = 3s;
    const report::UsageEvent e{"stall-head", "1", 1, 1, "p", 1};
    // Silence before the head fails at the request stage ("请求失败").
    EXPECT_EQ(report::post_usage_event(server.url(""), e, profile).error().rfind("请求失败: error sending request", 0),
              0u);
    const report::UsageEvent body{"stall-body", "1", 1, 1, "p", 1};
    // Silence in the middle of the body fails at the reading stage ("读取响应失败").
    EXPECT_EQ(report::post_usage_event(server.url(""), body, profile).error().rfind("读取响应失败: ", 0), 0u);

    // With no base URL the command fails before connecting, so the server's connection count stays
    // the same.
    t.settings.usage_report_base_url.clear();
    const auto before = server.connection_count();
    auto r = send("one");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "请求失败: 未配置使用统计服务地址 (VANTRIX_USAGE_REPORT_BASE_URL)");
    EXPECT_EQ(server.connection_count(), before);
}

TEST(ParseI32, SignDigitsAndRange) {
    EXPECT_EQ(report::parse_i32_decimal("+12"), 12);
    EXPECT_EQ(report::parse_i32_decimal("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(report::parse_i32_decimal("2147483647"), std::numeric_limits<std::int32_t>::max());
    // Only an optional sign followed by decimal digits, filling the whole string and within int32
    // range, parses. Blanks, a hex prefix and overflow give nullopt.
    for (const char* bad : {"", "+", "-", " 1", "1 ", "0x10", "2147483648", "-2147483649", "99999999999999999999"})
        EXPECT_EQ(report::parse_i32_decimal(bad), std::nullopt) << bad;
}

TEST(UnionId, FromTheRegistryWithinRangeElseDefault) {
    test::MachineEnv machine;
    test::TestContext t;
    const auto key = std::string(report::kUnionIdKey);
    const auto answer = [&] { return test::call_command(t.ctx, "get_union_id_cmd").value(); };
    // 1111 is the answer when no registry value exists.
    EXPECT_EQ(answer(), Json(1111));  // no key at all
    // String values of the sz, expand_sz and one-item multi_sz kinds are read, and trailing NUL
    // characters are dropped ("42\0\0" gives 42). Accepted numbers run from 1 to 65535. Two
    // multi_sz items, 0, 65536, -1, a leading blank, an empty string and a DWORD all fall back to
    // 1111.
    const std::pair<platform::RegValue, int> cases[] = {
        {platform::RegValue::sz("8080"), 8080},
        {platform::RegValue::sz("+12"), 12},
        {platform::RegValue::expand_sz("65535"), 65535},
        {platform::RegValue::sz(std::string("42\0\0", 4)), 42},
        {platform::RegValue::multi_sz({"7"}), 7},
        {platform::RegValue::multi_sz({"7", "8"}), 1111},
        {platform::RegValue::sz("0"), 1111},
        {platform::RegValue::sz("65536"), 1111},
        {platform::RegValue::sz("-1"), 1111},
        {platform::RegValue::sz(" 80"), 1111},
        {platform::RegValue::sz(""), 1111},
        {platform::RegValue::dword(8080), 1111},
    };
    for (const auto& [value, expected] : cases) {
        // Each case overwrites the same union_id value before asking again.
        ASSERT_TRUE(platform::write_reg_value(platform::Hive::local_machine, key, "union_id", value).has_value());
        EXPECT_EQ(answer(), Json(expected));
    }
}

}  // namespace
