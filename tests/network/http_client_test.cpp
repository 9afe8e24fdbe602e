/*
 * Tests the HTTP client layer. Pure functions are checked directly: status phrases, body decoding
 * by charset, and proxy choice from environment variables. The client itself runs against scripted
 * loopback servers. Those tests cover proxying, where Authorization goes across redirects, how
 * redirects change the method, the redirect limit, and refusing malformed requests before any
 * connection. They also cover which headers each profile sends, time-outs and interim responses.
 * Every fetch builds a fresh client from a ClientConfig. Through env_of each config gets an
 * environment of its own, so the proxy settings of the machine running the tests cannot change the
 * results.
 */
#include "base/http_client.hpp"
#include "support/network_test_server.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

using namespace vantrix;
namespace http = core::http;
using namespace std::chrono_literals;

namespace {

// The lookup owns its copy of the map. A name not in the map gives nullopt, as if the variable
// were unset.
core::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

http::ClientConfig quick(std::chrono::milliseconds total = 5s) {
    // The false profile omits the browser User-Agent; SendsOnlyTheHeadersOfTheProfile checks that
    // true adds it.
    auto c = http::make_profile(total, std::nullopt, false);
    // An empty environment, so no proxy applies unless a test sets one.
    c.env = env_of({});
    return c;
}

// A new client per call, so no connection or state carries over between fetches.
std::expected<http::Response, http::Error> fetch(const http::Request& r, http::ClientConfig c = quick()) {
    auto client = http::Client::build(std::move(c));
    EXPECT_TRUE(client.has_value());
    return client->fetch(r);
}

http::Request get(std::string url, std::vector<http::Header> headers = {}) {
    http::Request r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
}

// Known codes get their standard phrase; 203 is written without a hyphen. Unassigned codes such as
// 299 and 599 get "<unknown status code>".
TEST(HttpStatusText, StandardPhrasesAndUnknownCodes) {
    const std::pair<int, const char*> cases[] = {
        {404, "404 Not Found"},    {304, "304 Not Modified"},          {203, "203 Non Authoritative Information"},
        {418, "418 I'm a teapot"}, {599, "599 <unknown status code>"}, {299, "299 <unknown status code>"}};
    for (const auto& [code, text] : cases) EXPECT_EQ(http::status_text(code), text);
}

TEST(HttpBodyText, DecodesByTheNamedCharset) {
    // Without a content type, UTF-8 text passes through unchanged.
    EXPECT_EQ(http::decode_body_text("下载清单", ""), "下载清单");
    // A leading UTF-8 byte order mark is removed.
    EXPECT_EQ(http::decode_body_text("\xEF\xBB\xBF{}", "application/json"), "{}");
    // Each maximal ill-formed subsequence becomes one replacement character.
    EXPECT_EQ(http::decode_body_text("a\xFF"
                                     "b\xE4\xB8",
                                     "text/plain"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // Named charsets are converted to UTF-8; byte E9 in ISO-8859-1 becomes é. An unknown charset
    // name leaves the bytes as they are.
    EXPECT_EQ(http::decode_body_text("caf\xE9", "text/plain; charset=ISO-8859-1"), "café");
    EXPECT_EQ(http::decode_body_text("\xC4\xE3\xBA\xC3", "text/plain; charset=\"gbk\""), "你好");
    EXPECT_EQ(http::decode_body_text("ok", "text/plain; charset=no-such-set"), "ok");
}

TEST(HttpProxy, PicksFromEitherCaseAndNeverForLoopback) {
    const auto env = env_of({{"http_proxy", "http://lower:1"},
                             {"HTTPS_PROXY", "http://upper:2"},
                             {"ALL_PROXY", "socks5://all:3"},
                             {"no_proxy", "internal.example, .corp.example,10.0.0.0/8"}});
    struct Case {
        const char* scheme;
        const char* host;
        const char* proxy;
    } cases[] = {
        {"http", "mirror.example", "http://lower:1"},
        {"https", "mirror.example", "http://upper:2"},
        {"http", "127.0.0.1", ""},
        {"https", "localhost", ""},
        {"http", "[::1]", ""},
        {"http", "internal.example", ""},
        {"http", "a.internal.example", ""},
        {"http", "notinternal.example", "http://lower:1"},
        {"http", "x.corp.example", ""},
        {"http", "corp.example", ""},
        {"http", "10.1.2.3", ""},
        {"http", "11.1.2.3", "http://lower:1"},
    };
    for (const auto& c : cases) EXPECT_EQ(http::proxy_for(c.scheme, c.host, env), c.proxy) << c.scheme << " " << c.host;
    // all_proxy in lower case is the fallback when no scheme-specific variable exists.
    EXPECT_EQ(http::proxy_for("https", "a.example", env_of({{"all_proxy", "http://all:9"}})), "http://all:9");
    // NO_PROXY "*" turns every proxy off.
    EXPECT_EQ(http::proxy_for("https", "a.example", env_of({{"ALL_PROXY", "http://all:9"}, {"NO_PROXY", "*"}})), "");
}

TEST(HttpClient, SendsThroughTheProxyForOtherHostsOnly) {
    test::ScriptedServer proxy([](test::ScriptedConnection& c) { c.respond(200, "via proxy"); });
    auto config = quick();
    config.env = env_of({{"HTTP_PROXY", proxy.url("")}});
    // The .invalid host cannot be reached directly, so the answer can only come from the proxy.
    // The proxy sees the full URL as its target.
    auto r = fetch(get("http://mirror.invalid/manifest.json"), config);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->body, "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://mirror.invalid/manifest.json");

    // The loopback address goes straight to the server, even with a dead proxy configured.
    test::ScriptedServer direct([](test::ScriptedConnection& c) { c.respond(200, "direct"); });
    // The proxy port has no listener, so success proves the loopback request bypassed the proxy.
    config.env = env_of({{"HTTP_PROXY", fmt::format("http://127.0.0.1:{}", test::unused_loopback_port())}});
    auto d = fetch(get(direct.url("/x")), config);
    ASSERT_TRUE(d.has_value()) << d.error().message;
    EXPECT_EQ(d->body, "direct");
}

TEST(HttpClient, AuthorizationStaysWithItsHostAcrossRedirects) {
    test::ScriptedServer other([](test::ScriptedConnection& c) { c.respond(200, "other"); });
    test::ScriptedServer origin([&](test::ScriptedConnection& c) {
        const std::string& t = c.request().target;
        if (t == "/same")
            c.respond(302, "", "Location: /final\r\n");
        else if (t == "/port")
            c.respond(307, "", fmt::format("Location: {}\r\n", other.url("/moved")));
        else if (t == "/name")
            c.respond(308, "",
                      fmt::format("Location: http://localhost:{}/final\r\n", c.request().header("Host")->substr(10)));
        else
            c.respond(200, "final");
    });
    const std::vector<http::Header> auth{{"Authorization", "Bearer secret"}};

    ASSERT_TRUE(fetch(get(origin.url("/same"), auth)).has_value());
    ASSERT_TRUE(fetch(get(origin.url("/port"), auth)).has_value());
    auto by_name = fetch(get(origin.url("/name"), auth));
    ASSERT_TRUE(by_name.has_value()) << by_name.error().message;
    EXPECT_EQ(by_name->head.url.rfind("http://localhost:", 0), 0u);

    const auto seen = origin.requests();
    // Authorization survives the same-host redirect (seen[1]). It is dropped when only the host
    // name changes, even with the same address and port (seen[4]), and when the port changes
    // (other).
    ASSERT_EQ(seen.size(), 5u);  // same, final, port, name, final (by name)
    EXPECT_EQ(seen[1].target, "/final");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer secret");
    EXPECT_EQ(seen[4].header("Authorization"), std::nullopt);
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
}

// After a 303 the follow-up is a GET with no body. After a 307 the method and body are resent.
TEST(HttpClient, RedirectsChangePostToGetOnlyFor301To303) {
    test::ScriptedServer server([](test::ScriptedConnection& c) {
        const std::string& t = c.request().target;
        if (t == "/303")
            c.respond(303, "", "Location: /done\r\n");
        else if (t == "/307")
            c.respond(307, "", "Location: /done\r\n");
        else
            c.respond(200, c.request().method + ":" + c.request().body);
    });
    http::Request post;
    post.method = "POST";
    post.body = R"({"a":1})";
    post.headers = {{"Content-Type", "application/json"}};
    post.url = server.url("/303");
    auto r303 = fetch(post);
    ASSERT_TRUE(r303.has_value());
    EXPECT_EQ(r303->body, "GET:");
    post.url = server.url("/307");
    auto r307 = fetch(post);
    ASSERT_TRUE(r307.has_value());
    EXPECT_EQ(r307->body, R"(POST:{"a":1})");
}

TEST(HttpClient, FollowsTenRedirectsAndRefusesTheEleventh) {
    test::ScriptedServer server([](test::ScriptedConnection& c) {
        // Target "/n" redirects to "/n-1". /10 reaches /0 after ten redirects, while /11 needs
        // eleven and fails with a redirect error.
        const int n = std::stoi(c.request().target.substr(1));
        if (n == 0)
            c.respond(200, "arrived");
        else
            c.respond(302, "", fmt::format("Location: /{}\r\n", n - 1));
    });
    auto ten = fetch(get(server.url("/10")));
    ASSERT_TRUE(ten.has_value()) << ten.error().message;
    EXPECT_EQ(ten->body, "arrived");
    auto eleven = fetch(get(server.url("/11")));
    ASSERT_FALSE(eleven.has_value());
    EXPECT_EQ(eleven.error().kind, http::ErrorKind::redirect);
    EXPECT_NE(eleven.error().message.find("error following redirect for url ("), std::string::npos);
}

TEST(HttpClient, RefusesBadRequestsBeforeConnecting) {
    test::ScriptedServer server([](test::ScriptedConnection& c) { c.respond(200, "x"); });
    // Rejected requests: a newline or NUL inside a header value, an empty URL, a URL without a
    // scheme, ftp and file schemes, and "///". Each fails as a builder error, and the count below
    // shows no connection was made.
    const std::vector<http::Request> bad = {
        get(server.url("/"), {{"Authorization", "Bearer a\nInjected: yes"}}),
        get(server.url("/"), {{"X-Test", std::string("a\0b", 3)}}),
        get(""),
        get("127.0.0.1/no-scheme"),
        get("ftp://127.0.0.1/file"),
        get("file:///etc/passwd"),
        get("///"),
    };
    for (const auto& r : bad) {
        auto result = fetch(r);
        ASSERT_FALSE(result.has_value()) << r.url;
        EXPECT_EQ(result.error().kind, http::ErrorKind::builder) << r.url;
        EXPECT_EQ(result.error().message.rfind("builder error", 0), 0u) << result.error().message;
    }
    EXPECT_EQ(server.connection_count(), 0u);
}

TEST(HttpClient, RedirectToAnotherSchemeIsRefused) {
    // Redirecting from http to a file URL is refused as a redirect error.
    test::ScriptedServer server(
        [](test::ScriptedConnection& c) { c.respond(302, "", "Location: file:///etc/passwd\r\n"); });
    auto r = fetch(get(server.url("/")));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, http::ErrorKind::redirect);
}

TEST(HttpClient, SendsOnlyTheHeadersOfTheProfile) {
    test::ScriptedServer server([](test::ScriptedConnection& c) { c.respond(200, "ok"); });
    ASSERT_TRUE(fetch(get(server.url("/plain"))).has_value());
    auto browser = http::make_profile(5s, std::nullopt, true);
    ASSERT_TRUE(fetch(get(server.url("/ua"), {{"Accept", "*/*"}, {"Range", "bytes=0-9"}}), browser).has_value());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("User-Agent"), std::nullopt);
    EXPECT_EQ(seen[0].header("Accept"), "*/*");
    EXPECT_EQ(seen[0].header("Accept-Encoding"), std::nullopt);
    EXPECT_EQ(seen[1].header("User-Agent"), std::string(http::kBrowserUserAgent));
    EXPECT_EQ(seen[1].header("Range"), "bytes=0-9");
}

TEST(HttpClient, TimeOutsBoundTheWholeExchange) {
    // A total time-out of 0 fails at once; nothing is sent.
    test::ScriptedServer server([](test::ScriptedConnection& c) {
        if (c.request().target == "/stall-head") {
            c.pause(30s);
        } else {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
            c.pause(30s);
        }
    });
    // With a total of 0 the call fails with a send error at once.
    auto zero = fetch(get(server.url("/stall-head")), quick(0ms));
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().kind, http::ErrorKind::send);

    // Time enough for a busy machine to bring the head and the first bytes; the server's
    // silence is ten times longer.
    const auto start = std::chrono::steady_clock::now();
    // A head that never arrives fails as a send error that names the URL.
    auto head = fetch(get(server.url("/stall-head")), quick(3s));
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind, http::ErrorKind::send);
    EXPECT_NE(head.error().message.find(fmt::format("error sending request for url ({})", server.url("/stall-head"))),
              std::string::npos);

    // A body that stops after "partial" of 100 announced bytes still returns the response. It
    // carries the bytes received and a body_error, not a failure.
    auto body = fetch(get(server.url("/stall-body")), quick(3s));
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->head.status, 200);
    EXPECT_EQ(body->body, "partial");
    ASSERT_TRUE(body->body_error.has_value());
    EXPECT_EQ(body->body_error->message.rfind("request or response body error for url (", 0), 0u);
    // Neither stalled call waited out the server's 30 s of silence.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(HttpClient, ReportsAnnouncedLengthAndSkipsInterimAnswers) {
    test::ScriptedServer server([](test::ScriptedConnection& c) {
        // A chunked answer reports no content length. The 100 Continue is skipped, and the 201
        // that follows gives the status, length and content type.
        if (c.request().target == "/chunked")
            c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
        else
            c.send(
                "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\nContent-Type: "
                "text/x\r\n\r\nhi");
    });
    auto chunked = fetch(get(server.url("/chunked")));
    ASSERT_TRUE(chunked.has_value());
    EXPECT_EQ(chunked->head.content_length, std::nullopt);
    EXPECT_EQ(chunked->body, "abc");
    auto interim = fetch(get(server.url("/interim")));
    ASSERT_TRUE(interim.has_value());
    EXPECT_EQ(interim->head.status, 201);
    EXPECT_EQ(interim->head.content_length, 2u);
    EXPECT_EQ(interim->head.content_type, "text/x");
}

}  // namespace
