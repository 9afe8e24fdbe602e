/*
 * Runs the verify_api_key command and probe_api_key against a local scripted server whose reply is
 * chosen by the request path, so one server plays every provider behaviour. The checks cover the
 * exact POST sent, how the status and body excerpt become the result text, masking of a key the
 * provider echoes, refusal of unusable input before any connection, bodies that stall after the
 * head, and byte-limited UTF-8 cutting by utf8_excerpt.
 */
#include "commands/network.hpp"
#include "support/call.hpp"
#include "support/network_test_server.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace vantrix;
using namespace std::chrono_literals;
using bridge::Json;
namespace network = commands::network;

namespace {

// The status to answer is the path's second segment: /v1/<status>/<body kind>/chat/completions.
void serve_provider(test::ScriptedConnection& c) {
    // For "/v1/401/echo/chat/completions", second is 3, the status is stoi("401"), and the kind
    // runs from index 8 to the next slash, "echo"; the status must be three digits for this to
    // work.
    const std::string& t = c.request().target;
    const auto second = t.find('/', 1);
    const int status = std::stoi(t.substr(second + 1, 3));
    const std::string kind = t.substr(second + 5, t.find('/', second + 5) - second - 5);
    std::string body;
    if (kind == "json")
        body = R"({"error":{"message":"余额不足"}})";
    else if (kind == "wide")
        for (int i = 0; i < 300; ++i) body += "错";
    else if (kind == "ascii200")
        body = std::string(200, 'a');
    else if (kind == "ascii201")
        body = std::string(200, 'a') + "b";
    else if (kind == "echo" || kind == "echolate") {
        // Providers that echo the key they refused.
        const std::string key = c.request().header("Authorization").value_or("").substr(7);
        // 195 'a' bytes followed by the key put the key across the 200-byte excerpt limit.
        body =
            kind == "echo" ? R"({"error":"Incorrect API key provided: )" + key + R"("})" : std::string(195, 'a') + key;
    }
    if (kind == "stall") {
        // The head promises 100 body bytes that never arrive, then the connection stays silent for
        // 30 seconds.
        c.send(fmt::format("HTTP/1.1 {} X\r\nContent-Length: 100\r\n\r\n", status));
        c.pause(30s);
        return;
    }
    c.respond(status, body, "Content-Type: application/json\r\n");
}

class VerifyApiKey : public ::testing::Test {
protected:
    test::ScriptedServer server{serve_provider};
    test::TestContext t;
    bridge::CommandResult verify(const std::string& base, const std::string& key = "sk-test",
                                 const std::string& model = "m1") {
        return test::call_command(t.ctx, "verify_api_key",
                                  Json{{"baseUrl", base}, {"apiKey", key}, {"modelId", model}});
    }
};

TEST_F(VerifyApiKey, PostsTheExactRequest) {
    // Trailing slashes on the base are dropped before "/chat/completions" is appended, and the
    // JSON body keys come out sorted.
    auto r = verify(server.url("/v1/200/empty///"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, Json("API 验证成功 (HTTP 200)"));
    const auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/200/empty/chat/completions");
    EXPECT_EQ(req.body, R"({"max_tokens":5,"messages":[{"content":"Hi","role":"user"}],"model":"m1","stream":false})");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(req.header("User-Agent"), std::nullopt);
    EXPECT_EQ(req.header("Expect"), std::nullopt);
    EXPECT_TRUE(t.sink.events().empty());

    // An empty key still sends "Bearer " with its space, and a non-ASCII model with quotes is
    // escaped inside the JSON body.
    ASSERT_TRUE(verify(server.url("/v1/200/empty"), "", "模型\"x\"").has_value());
    EXPECT_EQ(server.requests().at(1).header("Authorization"), "Bearer");  // "Bearer " as sent, trimmed by the parser
    EXPECT_NE(server.requests().at(1).raw_head.find("Authorization: Bearer \r\n"), std::string::npos);
    EXPECT_EQ(server.requests().at(1).body,
              R"({"max_tokens":5,"messages":[{"content":"Hi","role":"user"}],"model":"模型\"x\"","stream":false})");
}

TEST_F(VerifyApiKey, StatusDecidesTheText) {
    std::string wide;
    for (int i = 0; i < 66; ++i) wide += "错";
    // 2xx means success, 401 and 403 mean an invalid key, and anything else is a generic failure;
    // the body excerpt is cut at 200 bytes, so 300 three-byte characters keep 66 (198 bytes) and
    // 201 ASCII bytes keep 200.
    const std::pair<std::string, std::string> cases[] = {
        {"/v1/204/json", "API 验证成功 (HTTP 204)"},
        {"/v1/401/empty", "API Key 无效或已过期 (HTTP 401): "},
        {"/v1/403/json", R"(API Key 无效或已过期 (HTTP 403): {"error":{"message":"余额不足"}})"},
        {"/v1/402/json", R"(API 请求失败 (HTTP 402): {"error":{"message":"余额不足"}})"},
        {"/v1/500/wide", "API 请求失败 (HTTP 500): " + wide},
        {"/v1/500/ascii200", "API 请求失败 (HTTP 500): " + std::string(200, 'a')},
        {"/v1/500/ascii201", "API 请求失败 (HTTP 500): " + std::string(200, 'a')},
    };
    for (const auto& [path, text] : cases) {
        auto r = verify(server.url(path));
        // Success arrives as a value and failure as an error, so both are read out as strings.
        EXPECT_EQ(r.has_value() ? r->get<std::string>() : r.error(), text) << path;
    }
}

TEST_F(VerifyApiKey, AKeyTheProviderEchoesIsMaskedWholeBeforeTheExcerptIsCut) {
    auto echoed = verify(server.url("/v1/401/echo"), "sk-secret-123");
    ASSERT_FALSE(echoed);
    // The whole key becomes *** before cutting: 195 bytes plus "***" is 198, under the limit, so
    // no piece of the key survives.
    EXPECT_EQ(echoed.error(), R"(API Key 无效或已过期 (HTTP 401): {"error":"Incorrect API key provided: ***"})");
    // The key straddles the 200-byte cut: none of it is left behind.
    auto late = verify(server.url("/v1/500/echolate"), "sk-secret-123");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "API 请求失败 (HTTP 500): " + std::string(195, 'a') + "***");
}

TEST_F(VerifyApiKey, NothingIsSentForUnusableInput) {
    // A base without a scheme, one with no host, and a key holding a newline all fail while the
    // request is being built.
    for (const auto& [base, key] : {std::pair<std::string, std::string>{"api.example.com/v1", "k"},
                                    {"///", "k"},
                                    {server.url("/v1/200/empty"), "line\nfeed"}}) {
        auto r = verify(base, key);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().rfind("请求失败: builder error", 0), 0u) << r.error();
    }
    EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(VerifyApiKey, AStalledBodyLeavesTheStatusToDecide) {
    auto profile = network::api_key_profile();
    // Time enough for a busy machine to bring the head; the server's silence is far longer.
    profile.total_timeout = 3s;
    // Only the head arrives within the 3 seconds, so the status alone decides the result.
    EXPECT_EQ(network::probe_api_key(server.url("/v1/200/stall"), "k", "m", profile).value(),
              "API 验证成功 (HTTP 200)");
    EXPECT_EQ(network::probe_api_key(server.url("/v1/401/stall"), "k", "m", profile).error(),
              "API Key 无效或已过期 (HTTP 401): ");
    // A port with no listener fails while sending instead of with a status.
    const std::string dead = fmt::format("http://127.0.0.1:{}/v1", test::unused_loopback_port());
    EXPECT_EQ(
        network::probe_api_key(dead, "k", "m", profile).error().rfind("请求失败: error sending request for url (", 0),
        0u);
}

TEST(Utf8Excerpt, NeverSplitsACharacter) {
    // The limit counts bytes and cuts back to a character boundary: "a错" is 1+3 bytes, so 2 or 3
    // keep only "a", and a 4-byte emoji under a limit of 3 leaves nothing.
    EXPECT_EQ(network::utf8_excerpt("", 200), "");
    EXPECT_EQ(network::utf8_excerpt("abc", 2), "ab");
    EXPECT_EQ(network::utf8_excerpt("a错", 2), "a");
    EXPECT_EQ(network::utf8_excerpt("a错", 3), "a");
    EXPECT_EQ(network::utf8_excerpt("a错", 4), "a错");
    EXPECT_EQ(network::utf8_excerpt("😀x", 3), "");
}

}  // namespace
