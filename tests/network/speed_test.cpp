/*
 * Tests the route speed probe, which tries a primary URL and then fallbacks in order, asks each
 * for a byte range, logs its steps to a sink and answers reachable, speed and latency.
 * serve_routes gives each path one behaviour: a 404, an empty body, a 200 KB partial response, a
 * stalled head, or a short body. The tests pin the exact log lines, the request headers, the retry
 * of a failed attempt, and which address's result wins. They also cover the cap of sixteen
 * addresses, the overall time limit and the command wrapper's answer record.
 */
#include "commands/network.hpp"
#include "support/call.hpp"
#include "support/network_test_server.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

using namespace vantrix;
using namespace std::chrono_literals;
using bridge::Json;
namespace network = commands::network;

namespace {

// A 50 ms pause between attempts keeps retries quick, and the environment lookup answers no value
// for any name, so nothing in the test process's environment changes the probe.
network::SpeedProbeOptions fast_retry() {
    network::SpeedProbeOptions o;
    o.retry_pause = 50ms;
    o.env = [](std::string_view) { return std::optional<std::string>(); };
    return o;
}

// Answers by path: /404, /empty, /data (200 KB, honouring Range), /fast (a few bytes at once).
void serve_routes(test::ScriptedConnection& c) {
    const std::string& t = c.request().target;
    if (t == "/404")
        c.respond(404, "missing");
    else if (t == "/empty")
        c.respond(200, "");
    else if (t == "/data") {
        // Sends the head first and the 204800-byte body only after a pause, so the download has a
        // measurable duration.
        c.send("HTTP/1.1 206 Partial Content\r\nContent-Length: 204800\r\nConnection: close\r\n\r\n");
        c.pause(20ms);  // a body time above the small-duration threshold
        c.send(std::string(204800, 'x'));
    } else if (t == "/stall") {
        c.pause(2s);  // no head at all within any attempt's time
    } else
        c.respond(200, "abc");
}

std::vector<std::string> speed_lines(const test::RecordingSink& sink) { return sink.log_lines(); }

// One answering address yields five lines: the URL, the head with status and length, the download
// timing, the computed speed, and the result line, which shows speed with one decimal.
TEST(SpeedProbe, FirstAddressAnsweringGivesFiveLines) {
    test::ScriptedServer server(serve_routes);
    test::RecordingSink sink;
    const auto r = network::probe_routes(sink, {server.url("/data")}, 5000, 524288, fast_retry());
    EXPECT_TRUE(r.reachable);
    EXPECT_GT(r.speed_kbps, 0);
    const auto lines = speed_lines(sink);
    ASSERT_EQ(lines.size(), 5u) << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_EQ(lines[0], fmt::format("[测速] 主URL #1: {}", server.url("/data")));
    EXPECT_EQ(lines[1].rfind("[测速] HTTP 206 | Content-Length: 204800 | 延迟: ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("[测速] 下载 204800 bytes 耗时 ", 0), 0u);
    EXPECT_NE(lines[2].find("s (纯下载), 总耗时 "), std::string::npos);
    EXPECT_EQ(lines[3].rfind("[测速] 计算速度: ", 0), 0u);
    EXPECT_EQ(lines[4],
              fmt::format("[测速] 结果: reachable=true, speed={:.1f} KB/s, latency={}ms", r.speed_kbps, r.latency_ms));

    const auto req = server.requests().at(0);
    // The range ends at sample size minus one, so 524288 bytes asks for bytes=0-524287; identity
    // encoding asks for no content coding, so the bytes counted are the bytes sent.
    EXPECT_EQ(req.header("Range"), "bytes=0-524287");
    EXPECT_EQ(req.header("Accept"), "*/*");
    EXPECT_EQ(req.header("Accept-Encoding"), "identity");
    EXPECT_EQ(req.header("User-Agent"), std::string(core::http::kBrowserUserAgent));
}

TEST(SpeedProbe, AddressOrderDecidesTheAnswer) {
    test::ScriptedServer server(serve_routes);
    test::RecordingSink sink;
    // A 404 first, data second: the second's speed.
    auto r = network::probe_routes(sink, {server.url("/404"), server.url("/data")}, 5000, 1024, fast_retry());
    EXPECT_TRUE(r.reachable);
    EXPECT_GT(r.speed_kbps, 0);
    // The fallback is logged with its 1-based position, #2.
    EXPECT_EQ(sink.log_lines()[3], fmt::format("[测速] 备选URL #2: {}", server.url("/data")));

    // Two 404s: the later reachable result replaces the earlier one; no retry for a status.
    r = network::probe_routes(sink, {server.url("/404"), server.url("/404")}, 5000, 1024, fast_retry());
    // A 404 counts as reachable, with speed 0.
    EXPECT_TRUE(r.reachable);
    EXPECT_EQ(r.speed_kbps, 0);

    // Reachable with speed 0, then unreachable: the first stays.
    const std::string dead = fmt::format("http://127.0.0.1:{}/", test::unused_loopback_port());
    r = network::probe_routes(sink, {server.url("/404"), dead}, 5000, 1024, fast_retry());
    EXPECT_TRUE(r.reachable);
    EXPECT_EQ(r.speed_kbps, 0);
    EXPECT_EQ(server.requests().size(), 5u);  // data after 404, 2 × 404, 404
}

TEST(SpeedProbe, EmptyBodiesAndRefusedConnectionsAreUnreachable) {
    test::ScriptedServer server(serve_routes);
    test::RecordingSink empty_sink;
    // A zero sample still sends a range, bytes=0-0. A zero-byte body fails the attempt, giving
    // seven lines: the URL, the head and download lines of attempt 1, the retry line, the head and
    // download lines of attempt 2, then the result.
    auto r = network::probe_routes(empty_sink, {server.url("/empty")}, 5000, 0, fast_retry());
    EXPECT_FALSE(r.reachable);
    const auto lines = empty_sink.log_lines();
    ASSERT_EQ(lines.size(), 7u) << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_EQ(lines[2].rfind("[测速] 下载 0 bytes", 0), 0u);
    EXPECT_EQ(lines[3], "[测速] 第2次重试...");
    EXPECT_EQ(lines[5].rfind("[测速] 下载 0 bytes", 0), 0u);
    EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=0-0");

    test::RecordingSink refused_sink;
    const std::string dead = fmt::format("http://127.0.0.1:{}/x", test::unused_loopback_port());
    const auto start = std::chrono::steady_clock::now();
    // With default options the retry pause is the built-in one of at least 500 ms; both attempts
    // fail to connect, giving the URL, two failures around the retry line, and the result.
    r = network::probe_routes(refused_sink, {dead}, 5000, 1024, {});
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);  // the fixed pause before the retry
    const auto refused = refused_sink.log_lines();
    ASSERT_EQ(refused.size(), 5u);
    EXPECT_EQ(refused[1].rfind(fmt::format("[测速] attempt 1 连接失败: error sending request for url ({})", dead), 0),
              0u);
    EXPECT_EQ(refused[2], "[测速] 第2次重试...");
    EXPECT_EQ(refused[3].rfind("[测速] attempt 2 连接失败: ", 0), 0u);
    EXPECT_EQ(refused[4], "[测速] 结果: reachable=false, speed=0.0 KB/s, latency=0ms");
}

TEST(SpeedProbe, MalformedAddressAndZeroTimeoutFailAtSending) {
    test::ScriptedServer server(serve_routes);
    test::RecordingSink sink;
    // An empty string and a string with spaces both fail while the request is built; the probe
    // logs each failure and moves on to the next address.
    auto r = network::probe_routes(sink, {"", "not a url", server.url("/fast")}, 5000, 10, fast_retry());
    EXPECT_TRUE(r.reachable);  // the third address is still probed
    EXPECT_GT(r.speed_kbps, 0);
    const auto lines = sink.log_lines();
    EXPECT_EQ(lines[1].rfind("[测速] attempt 1 连接失败: builder error", 0), 0u);

    test::RecordingSink zero;
    // A zero timeout makes every attempt fail, so the answer is unreachable with latency 0.
    r = network::probe_routes(zero, {server.url("/fast")}, 0, 10, fast_retry());
    EXPECT_FALSE(r.reachable);
    EXPECT_EQ(r.latency_ms, 0u);
}

TEST(SpeedProbe, ABodyFailingMidwayIsRetried) {
    // Promises 1000 bytes and closes after 5, so each attempt gets its head but fails reading the
    // body, and the failure is retried once.
    test::ScriptedServer server([](test::ScriptedConnection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nshort");  // closes early
    });
    test::RecordingSink sink;
    auto r = network::probe_routes(sink, {server.url("/cut")}, 5000, 1000, fast_retry());
    EXPECT_FALSE(r.reachable);
    const auto lines = sink.log_lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2].rfind("[测速] attempt 1 读取body失败: ", 0), 0u);
    EXPECT_EQ(lines[5].rfind("[测速] attempt 2 读取body失败: ", 0), 0u);
}

TEST(SpeedProbe, CommandAnswersTheRecordAndTakesNullFallbacks) {
    test::ScriptedServer server(serve_routes);
    test::TestContext t;
    // In the null pass the key is set to null; in the array pass it is left out, so both a null
    // and an absent fallback list are accepted.
    for (const Json& fallbacks : {Json(nullptr), Json::array()}) {
        Json args{{"url", server.url("/fast")}, {"timeoutMs", 5000}, {"sampleBytes", 16}};
        if (!fallbacks.is_array()) args["fallbackUrls"] = fallbacks;
        auto r = test::call_command(t.ctx, "test_network_speed", args);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->at("reachable"), true);
        // The answer's first three keys come in this order: reachable, speed_kbps, latency_ms.
        EXPECT_EQ(
            std::vector<std::string>({"reachable", "speed_kbps", "latency_ms"}),
            std::vector<std::string>({r->begin().key(), std::next(r->begin()).key(), std::next(r->begin(), 2).key()}));
    }
    EXPECT_EQ(t.sink.log_lines()[0], fmt::format("[测速] 主URL #1: {}", server.url("/fast")));
}

TEST(SpeedProbe, TriesAtMostSixteenAddressesWhateverItIsGiven) {
    test::RecordingSink sink;
    // 100000 unparsable URLs: a warning line gives the total, only the first 16 are logged and
    // tried, and each fails while the request is built, so no server is needed.
    const std::vector<std::string> urls(100000, "not a url");
    const auto r = network::probe_routes(sink, urls, 5000, 10, fast_retry());
    EXPECT_FALSE(r.reachable);
    const auto lines = speed_lines(sink);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[测速] 地址过多: 共 100000 个，只测试前 16 个");
    const auto probed = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("[测速] 主URL #") || l.starts_with("[测速] 备选URL #");
    });
    EXPECT_EQ(probed, 16);
    EXPECT_EQ(lines.back(), "[测速] 结果: reachable=false, speed=0.0 KB/s, latency=0ms");
}

TEST(SpeedProbe, TheWholeProbeEndsWithinItsLimit) {
    test::ScriptedServer server(serve_routes);
    test::RecordingSink sink;
    auto options = fast_retry();
    // A 300 ms limit for the whole probe against a 60 s per-attempt timeout; the closing line
    // gives the limit in whole seconds, so 300 ms shows as 0.
    options.total_limit = 300ms;
    // Every attempt would wait a minute for a head that never comes; the probe answers anyway.
    const auto r = network::probe_routes(sink, {server.url("/stall"), server.url("/stall"), server.url("/fast")}, 60000,
                                         10, options);
    EXPECT_FALSE(r.reachable);
    const auto lines = speed_lines(sink);
    EXPECT_EQ(lines.back(), "[测速] 测速已用满 0 秒，其余地址不再测试");
    // The first stalled address is logged once, with no second attempt after the limit, and the
    // third address is never started.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), fmt::format("[测速] 主URL #1: {}", server.url("/stall"))), 1);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), fmt::format("[测速] 备选URL #3: {}", server.url("/fast"))),
              lines.end());
}

}  // namespace
