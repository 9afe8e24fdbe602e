#include "shell/serve.hpp"
#include "app/zlib_codec.hpp"
#include "bridge/records.hpp"
#include "shell/framing.hpp"
#include "shell/request_head.hpp"
#include "shell/router.hpp"
#include "support/test_context.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace vantrix;
using bridge::Json;
using namespace std::chrono_literals;

namespace {

const std::string kToken(64, 'a');

// A client on a plain socket, for what an ordinary client library will not send.
class RawClient {
public:
    // A `receive_buffer` of other than 0 sets how much the system holds for this client (so
    // how far a server's answers get while it reads nothing).
    explicit RawClient(std::uint16_t port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // Every read ends within this, so a test never hangs on a server that stays silent.
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Everything until the server closes the connection (or the read time-out passes).
    std::string read_to_end() {
        std::string out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Reads until `needle` has arrived; false when the connection ends or goes quiet first.
    bool read_until(std::string_view needle) {
        char buf[4096];
        while (seen_.find(needle) == std::string::npos) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            seen_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    // What has arrived so far through read_until.
    const std::string& seen() const { return seen_; }
    // Up to `max` bytes, as they come; empty when the connection has ended or gone quiet.
    std::string read_some(std::size_t max) {
        std::string out(max, '\0');
        const ssize_t n = ::recv(fd_, out.data(), max, 0);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }
    // Bytes that have arrived and are not read yet.
    std::size_t unread() const {
        int n = 0;
        return ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // Whether the server ends the connection within `within`, seen without reading anything.
    bool ended_unread(std::chrono::milliseconds within) const {
        pollfd p{fd_, POLLRDHUP, 0};
        return ::poll(&p, 1, static_cast<int>(within.count())) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }
    // Whether the server closed the connection (as opposed to the read timing out).
    bool closed_by_server() {
        char c;
        const ssize_t n = ::recv(fd_, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string seen_;
};

// A GET of the page, answered and closed, whose head holds `fields` header fields (its Host
// and Connection among them).
std::string head_of_fields(const std::string& host, int fields) {
    std::string r = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    for (int i = 2; i < fields; ++i) r += "X-" + std::to_string(i) + ": 1\r\n";
    return r + "\r\n";
}

// A GET of the page, answered and closed, whose head (empty line included) is `bytes` long.
std::string head_of_bytes(const std::string& host, std::size_t bytes) {
    const std::string start = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(bytes - start.size() - end.size(), 'x') + end;
}

int status_of(const std::string& response) {
    if (!response.starts_with("HTTP/1.1 ") || response.size() < 12) return 0;
    return std::stoi(response.substr(9, 3));
}

struct Server : ::testing::Test {
    shell::ServeLimits limits;
    std::string html = "<!doctype html><div id=\"root\"></div>";
    std::vector<std::uint8_t> packed =
        app::deflate_bytes({reinterpret_cast<const std::uint8_t*>(html.data()), html.size()});
    app::EmbeddedAsset assets[1] = {{"/index.html", packed, html.size()}};
    app::AssetTable table = assets;
    shell::ListenerRegistry listeners;
    std::mutex mutex;
    std::vector<std::string> calls;  // name and arguments of every call that ran
    std::function<void(std::size_t)> before_parse;
    std::unique_ptr<shell::LoopbackServer> server;
    std::uint16_t port = 0;

    void SetUp() override {
        server = std::make_unique<shell::LoopbackServer>(
            shell::ServeConfig{table, "window.__VANTRIX_SETTINGS__ = {};", kToken, 0, limits, before_parse}, listeners,
            [this](bridge::Invocation call) {
                const auto* args = std::get_if<Json>(&call.payload);
                {
                    std::lock_guard l(mutex);
                    calls.push_back(call.command + " " + (args ? args->dump() : std::string("<bytes>")));
                }
                if (call.command == "fails") return call.responder.reject("失败: \"原因\"\n第二行");
                // Answer from another thread, as asynchronous commands do.
                std::thread([r = std::make_shared<bridge::Responder>(std::move(call.responder)),
                             a = args ? *args : Json()] {
                    r->resolve(Json{{"echo", a}});
                }).detach();
            });
        auto bound = server->start();
        ASSERT_TRUE(bound) << bound.error();
        port = *bound;
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10, 0);
        return c;
    }
    std::size_t call_count() {
        std::lock_guard l(mutex);
        return calls.size();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    // One request on a fresh connection, answered and closed.
    std::string exchange(const std::string& request) {
        RawClient c(port);
        EXPECT_TRUE(c.connected());
        c.send(request);
        return c.read_to_end();
    }
    bool answers_a_call() {
        auto r = client().Post("/ipc/get_app_version", httplib::Headers{{"X-Vantrix-Token", kToken}}, "{}",
                               "application/json");
        return r && r->status == 200 && Json::parse(r->body).contains("ok");
    }
    // Waits, bounded, until `done` holds.
    template <typename F>
    static bool eventually(F done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }
};

TEST_F(Server, PrintsItsAddressWithAFreshPortAndTheToken) {
    EXPECT_NE(port, 0);
    EXPECT_EQ(server->address(), "http://127.0.0.1:" + std::to_string(port) + "/?token=" + kToken);
    // The port is taken: a second server on it cannot start.
    shell::LoopbackServer second(shell::ServeConfig{assets, "", kToken, port}, listeners, [](bridge::Invocation) {});
    EXPECT_FALSE(second.start());
}

TEST_F(Server, ServesThePageAndTheSettingsWithoutAToken) {
    auto c = client();
    auto page = c.Get("/deploy");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, html);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
    auto settings = c.Get("/vantrix-settings.js");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->body, "window.__VANTRIX_SETTINGS__ = {};");
    EXPECT_TRUE(settings->get_header_value("Content-Type").starts_with("text/javascript"));
}

TEST_F(Server, AnswersCallsWithTheirFrame) {
    auto c = client();
    const httplib::Headers token{{"X-Vantrix-Token", kToken}};
    auto ok = c.Post("/ipc/plugin%3Awindow%7Cclose", token, R"({"label":"main"})", "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(Json::parse(ok->body), Json::parse(R"({"ok":{"echo":{"label":"main"}}})"));
    auto failed = c.Post("/ipc/fails", token, "{}", "application/json");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 200);
    EXPECT_EQ(Json::parse(failed->body)["error"], "失败: \"原因\"\n第二行");
    auto empty = c.Post("/ipc/greet", token, "", "application/json");
    ASSERT_TRUE(empty);
    auto bad = c.Post("/ipc/greet", token, "{not json", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_TRUE(Json::parse(bad->body).contains("error"));
    auto bytes = c.Post("/ipc/greet", token, "\x01\x02", "application/octet-stream");
    ASSERT_TRUE(bytes);
    std::lock_guard l(mutex);
    EXPECT_EQ(calls, (std::vector<std::string>{"plugin:window|close {\"label\":\"main\"}", "fails {}", "greet {}",
                                               "greet <bytes>"}));
}

TEST_F(Server, RefusesAWrongTokenOrAForeignHostAndRunsNothing) {
    auto c = client();
    auto differs_at = [](std::size_t i) {
        std::string t = kToken;
        t[i] = 'b';
        return t;
    };
    struct Case {
        const char* what;
        httplib::Headers headers;
    } cases[] = {
        {"no token", {}},
        {"wrong token", {{"X-Vantrix-Token", std::string(64, 'b')}}},
        {"short token", {{"X-Vantrix-Token", kToken.substr(1)}}},
        {"long token", {{"X-Vantrix-Token", kToken + "a"}}},
        {"first character differs", {{"X-Vantrix-Token", differs_at(0)}}},
        {"a middle character differs", {{"X-Vantrix-Token", differs_at(32)}}},
        {"last character differs", {{"X-Vantrix-Token", differs_at(63)}}},
        {"foreign host", {{"X-Vantrix-Token", kToken}, {"Host", "evil.example:" + std::to_string(port)}}},
        {"loopback host, no token", {{"Host", "localhost:8080"}}},
    };
    for (const auto& k : cases) {
        auto r = c.Post("/ipc/get_app_version", k.headers, "{}", "application/json");
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->status, 403) << k.what;
    }
    auto page = c.Get("/", httplib::Headers{{"Host", "rebound.example"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
    for (const auto& token :
         {std::string(64, 'b'), differs_at(0), differs_at(32), differs_at(63), kToken.substr(1), std::string()}) {
        auto stream = c.Get("/events?token=" + token);
        ASSERT_TRUE(stream) << token;
        EXPECT_EQ(stream->status, 403) << token;
    }
    EXPECT_EQ(call_count(), 0u);
}

// The page through a tunnel: `ssh -L 8080:127.0.0.1:<port>` brings requests in with the Host
// the browser was given, so any port of a loopback name is this machine; any other name is not.
TEST(LoopbackHost, LoopbackNamesUnderAnyPortAndNothingElse) {
    const char* accepted[] = {
        "127.0.0.1", "127.0.0.1:8080", "127.0.0.1:1",     "127.0.0.1:65535", "127.255.255.254:80", "127.1.2.3:443",
        "localhost", "localhost:8080", "LocalHost:18789", "[::1]",           "[::1]:8080",
    };
    for (const char* host : accepted) EXPECT_TRUE(shell::is_loopback_host(host)) << host;
    const char* refused[] = {
        "",
        ":8080",
        "evil.example",
        "evil.example:8080",
        "localhost.evil.com",
        "localhost.evil.com:8080",
        "evillocalhost",
        "localhost.",
        "127.0.0.1.nip.io",
        "127.0.0.1.nip.io:8080",
        "128.0.0.1",
        "10.0.0.1:8080",
        "0.0.0.0:8080",
        "127.0.0",
        "127.1",
        "127.0.0.1.",
        "127.0.0.256",
        "127.00.0.1",
        "0127.0.0.1",
        "2130706433",
        "0x7f.0.0.1",
        "127.0.0.1:",
        "127.0.0.1:0",
        "127.0.0.1:65536",
        "127.0.0.1:99999999999",
        "127.0.0.1:+80",
        "127.0.0.1:80a",
        "127.0.0.1:08080",
        "127.0.0.1:80:80",
        "localhost:-1",
        "user@localhost",
        "user@127.0.0.1:8080",
        "localhost@evil.example",
        "evil.example#@localhost",
        "[::1]x",
        "[::1]:",
        "[::1]:0",
        "[::1]8080",
        "[::1",
        "::1",
        "[::2]",
        "[::ffff:127.0.0.1]",
        "[0:0:0:0:0:0:0:1]",
        "[::1%25lo]",
        "local host",
        "localhost\t",
    };
    for (const char* host : refused) EXPECT_FALSE(shell::is_loopback_host(host)) << host;
}

TEST_F(Server, AcceptsALoopbackHostUnderAnotherPortAndRefusesTheRest) {
    auto c = client();
    const std::string own = std::to_string(port);
    std::size_t ran = 0;
    for (const std::string& host :
         std::vector<std::string>{"localhost:" + own, "127.0.0.1:8080", "localhost:8080", "[::1]:8080", "127.0.0.1"}) {
        auto page = c.Get("/", httplib::Headers{{"Host", host}});
        ASSERT_TRUE(page) << host;
        EXPECT_EQ(page->status, 200) << host;
        auto call = c.Post("/ipc/greet", {{"Host", host}, {"X-Vantrix-Token", kToken}}, "{}", "application/json");
        ASSERT_TRUE(call) << host;
        EXPECT_EQ(call->status, 200) << host;
        EXPECT_EQ(call_count(), ++ran) << host;
    }
    for (const std::string& host :
         std::vector<std::string>{"evil.example:" + own, "localhost.evil.com:" + own, "127.0.0.1.nip.io:" + own,
                                  "user@127.0.0.1:" + own, "127.0.0.1:0"}) {
        auto page = c.Get("/", httplib::Headers{{"Host", host}});
        ASSERT_TRUE(page) << host;
        EXPECT_EQ(page->status, 403) << host;
        EXPECT_NE(page->body.find("拒绝访问"), std::string::npos) << host;
        auto call = c.Post("/ipc/greet", {{"Host", host}, {"X-Vantrix-Token", kToken}}, "{}", "application/json");
        ASSERT_TRUE(call) << host;
        EXPECT_EQ(call->status, 403) << host;
        auto stream = c.Get("/events?token=" + kToken, httplib::Headers{{"Host", host}});
        ASSERT_TRUE(stream) << host;
        EXPECT_EQ(stream->status, 403) << host;
    }
    EXPECT_EQ(call_count(), ran);
}

TEST_F(Server, ThePageCannotBeFramedByAnotherOrigin) {
    auto c = client();
    for (const char* path : {"/", "/index.html", "/vantrix-settings.js"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'") << path;
        EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY") << path;
    }
}

// Each of these gets its answer without the body being read (or without running anything),
// and the server keeps answering calls.
TEST_F(Server, RefusesHostileRequestsBeforeReadingTheirBody) {
    const std::string h = host();
    const std::string token = "X-Vantrix-Token: " + kToken + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        // 100 MB announced, none sent: the answer comes from the head alone.
        {"tokenless body", "POST /ipc/greet HTTP/1.1\r\nHost: " + h + "\r\nContent-Length: 104857600\r\n\r\n", 403},
        {"foreign host with body",
         "POST /ipc/greet HTTP/1.1\r\nHost: evil:1\r\n" + token + "Content-Length: 104857600\r\n\r\n", 403},
        {"body above 4 MiB",
         "POST /ipc/greet HTTP/1.1\r\nHost: " + h + "\r\n" + token + "Content-Length: 4194305\r\n\r\n", 413},
        {"chunked body",
         "POST /ipc/greet HTTP/1.1\r\nHost: " + h + "\r\n" + token + "Transfer-Encoding: chunked\r\n\r\n", 411},
        // Without a length nothing runs, not even with empty arguments.
        {"no length", "POST /ipc/greet HTTP/1.1\r\nHost: " + h + "\r\n" + token + "\r\n{}", 411},
        {"no length, HTTP/1.0", "POST /ipc/greet HTTP/1.0\r\nHost: " + h + "\r\n" + token + "\r\n", 411},
        {"signed length", "POST /ipc/greet HTTP/1.1\r\nHost: " + h + "\r\n" + token + "Content-Length: +5\r\n\r\n",
         400},
        {"two lengths",
         "POST /ipc/greet HTTP/1.1\r\nHost: " + h + "\r\n" + token + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
         400},
        {"two hosts", "GET / HTTP/1.1\r\nHost: " + h + "\r\nHost: evil:1\r\n\r\n", 403},
        {"no host", "GET / HTTP/1.1\r\n\r\n", 403},
        {"head above 16 KiB", "GET / HTTP/1.1\r\nHost: " + h + "\r\nX-Pad: " + std::string(20000, 'x') + "\r\n\r\n",
         431},
        {"endless request line", "GET /" + std::string(40000, 'a'), 431},
        {"101 header fields", head_of_fields(h, 101), 431},
        {"not HTTP", "hello\r\n\r\n", 400},
        {"other method", "DELETE / HTTP/1.1\r\nHost: " + h + "\r\n\r\n", 405},
        {"call without a name", "POST /ipc/ HTTP/1.1\r\nHost: " + h + "\r\n" + token + "Content-Length: 0\r\n\r\n",
         404},
    };
    for (const auto& k : cases) EXPECT_EQ(status_of(exchange(k.request)), k.status) << k.what;
    EXPECT_EQ(call_count(), 0u);
    EXPECT_TRUE(answers_a_call());

    // A body at the limit is read and handed on.
    const std::string big = R"({"name":")" + std::string(4 * 1024 * 1024 - 11, 'x') + R"("})";
    ASSERT_EQ(big.size(), 4u * 1024 * 1024);
    auto r = client().Post("/ipc/greet", httplib::Headers{{"X-Vantrix-Token", kToken}}, big, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(call_count(), 2u);
    // A body sent whole above the limit still gets its answer rather than a reset connection.
    auto over =
        client().Post("/ipc/greet", httplib::Headers{{"X-Vantrix-Token", kToken}}, big + " ", "application/json");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
}

// The head's limits hold exactly: at a limit the page is served, one past it nothing is.
TEST_F(Server, HeadLimitsHoldToTheLastFieldAndByte) {
    const std::string h = host();
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"100 header fields", head_of_fields(h, 100), 200},
        {"101 header fields", head_of_fields(h, 101), 431},
        {"a head of 16 KiB", head_of_bytes(h, 16 * 1024), 200},
        {"a head of 16 KiB and a byte", head_of_bytes(h, 16 * 1024 + 1), 431},
    };
    for (const auto& k : cases) EXPECT_EQ(status_of(exchange(k.request)), k.status) << k.what;
}

// A length is decimal digits and nothing else. Each value here begins with the length of the
// body that follows it, so a reader that stopped at the first other character would run the
// call.
TEST_F(Server, ALengthWithAnythingBesideItsDigitsRunsNothing) {
    const std::string start = "POST /ipc/greet HTTP/1.1\r\nHost: " + host() + "\r\nX-Vantrix-Token: " + kToken +
                              "\r\nConnection: close\r\nContent-Length: ";
    for (const char* value :
         {"2x", "2, 7", "2,2", "2 2", "2;", "0x2", "2.0", "2e0", "+2", "-2", "", "18446744073709551618"})
        EXPECT_EQ(status_of(exchange(start + value + "\r\n\r\n{}")), 400) << value;
    EXPECT_EQ(call_count(), 0u);
    EXPECT_EQ(status_of(exchange(start + "2\r\n\r\n{}")), 200);
    EXPECT_EQ(call_count(), 1u);
}

TEST_F(Server, SlowAndIdleClientsHoldUpNoCall) {
    // More idle connections, and more clients trickling a head, than any thread pool would have.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 80; ++i) {
        slow.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(slow.back()->connected());
        if (i % 2 == 0) slow.back()->send("POST /ipc/greet HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: 1\r\n");
    }
    EXPECT_TRUE(answers_a_call());
    EXPECT_TRUE(answers_a_call());
}

TEST_F(Server, KeepsAnsweringOnOneConnection) {
    RawClient c(port);
    const std::string call = "POST /ipc/greet HTTP/1.1\r\nHost: " + host() + "\r\nX-Vantrix-Token: " + kToken +
                             "\r\nContent-Length: 2\r\n\r\n{}";
    // Two calls sent at once, then one that closes: three answers in order on one connection.
    ASSERT_TRUE(c.send(call + call));
    ASSERT_TRUE(c.send("GET /vantrix-settings.js HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n"));
    const std::string all = c.read_to_end();
    const auto first = all.find("HTTP/1.1 200 OK");
    const auto second = all.find("HTTP/1.1 200 OK", first + 1);
    const auto third = all.find("HTTP/1.1 200 OK", second + 1);
    ASSERT_NE(third, std::string::npos) << all;
    EXPECT_NE(all.find("window.__VANTRIX_SETTINGS__", third), std::string::npos);
    EXPECT_EQ(call_count(), 2u);
}

// Holds every parse of large arguments until the test lets it go.
struct HeldParse : Server {
    std::mutex parse_mutex;
    std::condition_variable parse_changed;
    bool holding = false;
    bool released = false;

    HeldParse() {
        before_parse = [this](std::size_t bytes) {
            if (bytes <= 64 * 1024) return;
            std::unique_lock l(parse_mutex);
            holding = true;
            parse_changed.notify_all();
            // Bounded, so that a failing test still ends.
            parse_changed.wait_for(l, 60s, [this] { return released; });
        };
    }
    void release() {
        {
            std::lock_guard l(parse_mutex);
            released = true;
        }
        parse_changed.notify_all();
    }
    void TearDown() override { release(); }
};

TEST_F(HeldParse, ALargeCallHoldsUpNoOtherCallAndNoEventStream) {
    ASSERT_TRUE(listeners.listen("deploy:log"));
    RawClient stream(port);
    ASSERT_TRUE(stream.send("GET /events?token=" + kToken + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
    ASSERT_TRUE(stream.read_until(": connected"));

    constexpr int kKeys = 20000;  // about 240 KB of arguments
    std::string body = R"({"name":"x")";
    for (int i = 0; i < kKeys; ++i) body += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    body += "}";
    RawClient big(port);
    ASSERT_TRUE(big.send("POST /ipc/greet HTTP/1.1\r\nHost: " + host() + "\r\nX-Vantrix-Token: " + kToken +
                         "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                         body));
    {
        std::unique_lock l(parse_mutex);
        ASSERT_TRUE(parse_changed.wait_for(l, 30s, [this] { return holding; }));
    }

    // While the large call is being parsed, a small one is answered and events flow.
    EXPECT_TRUE(answers_a_call());
    bridge::emit_log(server->events(), "解析期间");
    EXPECT_TRUE(stream.read_until("解析期间"));
    EXPECT_EQ(call_count(), 1u);

    release();
    const std::string answer = big.read_to_end();
    ASSERT_EQ(status_of(answer), 200) << answer.substr(0, 200);
    const Json echoed = Json::parse(answer.substr(answer.find("\r\n\r\n") + 4))["ok"]["echo"];
    ASSERT_EQ(echoed.size(), static_cast<std::size_t>(kKeys + 1));
    EXPECT_EQ(echoed.begin().key(), "name");
    EXPECT_EQ(std::prev(echoed.end()).key(), "k" + std::to_string(kKeys - 1));
    EXPECT_EQ(echoed["k12345"], 12345);
}

struct SharedBodyBudget : Server {
    SharedBodyBudget() {
        limits.large_body_bytes = 1024;
        limits.max_large_bodies_bytes = 8 * 1024;
    }
    std::string announce(std::size_t length) const {
        return "POST /ipc/greet HTTP/1.1\r\nHost: " + host() + "\r\nX-Vantrix-Token: " + kToken +
               "\r\nConnection: close\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    }
    // Arguments of exactly `length` bytes.
    static std::string body_of(std::size_t length) { return R"({"name":")" + std::string(length - 11, 'x') + R"("})"; }
    std::string whole_call(std::size_t length) const { return announce(length) + body_of(length); }
};

TEST_F(SharedBodyBudget, LargeBodiesShareOneBudgetAndGiveTheirPartBack) {
    // Two slow uploads take the whole budget between them.
    RawClient first(port), second(port);
    ASSERT_TRUE(first.send(announce(4096) + "{\"na"));
    ASSERT_TRUE(second.send(announce(4096) + "{\"na"));
    std::string busy;
    EXPECT_TRUE(eventually([&] {
        busy = exchange(whole_call(2000));
        return status_of(busy) == 503;
    }));
    EXPECT_NE(busy.find("\r\nRetry-After: 1\r\n"), std::string::npos) << busy;
    // The page's own calls are small and never wait for the budget.
    EXPECT_TRUE(answers_a_call());

    // A client that goes gives its part back.
    first.close();
    EXPECT_TRUE(eventually([&] { return status_of(exchange(whole_call(2000))) == 200; }));
    // So does a body once it has arrived and its arguments are parsed: then the whole budget
    // is free for one call.
    ASSERT_TRUE(second.send(body_of(4096).substr(4)));
    EXPECT_EQ(status_of(second.read_to_end()), 200);
    EXPECT_TRUE(eventually([&] { return status_of(exchange(whole_call(8 * 1024))) == 200; }));
}

// With the default limits, large bodies on their way hold at most 64 MiB together: sixteen
// uploads announcing 4 MiB each fit, one more of any large size is refused.
TEST_F(Server, LargeBodiesInFlightShareSixtyFourMebibytesByDefault) {
    ASSERT_EQ(limits.max_body_bytes, 4u * 1024 * 1024);
    const auto announce = [&](std::size_t length) {
        return "POST /ipc/greet HTTP/1.1\r\nHost: " + host() + "\r\nX-Vantrix-Token: " + kToken +
               "\r\nContent-Length: " + std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n";
    };
    // Whether an upload announcing `length` bytes is told to go on (rather than refused).
    const auto admitted = [&](std::size_t length) {
        auto c = std::make_unique<RawClient>(port);
        EXPECT_TRUE(c->send(announce(length)));
        EXPECT_TRUE(c->read_until("\r\n\r\n"));
        return c->seen().starts_with("HTTP/1.1 100 Continue\r\n") ? std::move(c) : nullptr;
    };
    std::vector<std::unique_ptr<RawClient>> uploads;
    for (int i = 0; i < 16; ++i) {
        uploads.push_back(admitted(4 * 1024 * 1024));
        ASSERT_NE(uploads.back(), nullptr) << "upload " << i;
    }
    const std::string refused = exchange(announce(64 * 1024 + 1));
    EXPECT_EQ(status_of(refused), 503) << refused;
    // A small call never waits for the budget.
    EXPECT_TRUE(answers_a_call());
    // One upload gone, its 4 MiB are free again.
    uploads.front()->close();
    EXPECT_TRUE(eventually([&] { return (uploads.front() = admitted(4 * 1024 * 1024)) != nullptr; }));
    EXPECT_EQ(call_count(), 1u);
}

struct RoomyBodies : Server {
    RoomyBodies() { limits.max_large_bodies_bytes = std::size_t{1} << 30; }
};

std::int64_t heap_in_use() {
    const auto m = ::mallinfo2();
    return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
}

TEST_F(RoomyBodies, AnAnnouncedBodyHoldsOnlyWhatHasArrived) {
    constexpr int kUploads = 64;
    constexpr std::size_t kAnnounced = 4 * 1024 * 1024;
    const std::int64_t before = heap_in_use();
    std::vector<std::unique_ptr<RawClient>> uploads;
    for (int i = 0; i < kUploads; ++i) {
        uploads.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(uploads.back()->send(
            "POST /ipc/greet HTTP/1.1\r\nHost: " + host() + "\r\nX-Vantrix-Token: " + kToken +
            "\r\nContent-Length: " + std::to_string(kAnnounced) + "\r\nExpect: 100-continue\r\n\r\n"));
    }
    // Each is told to go on once its body is awaited, and sends a little of it.
    for (auto& u : uploads) {
        ASSERT_TRUE(u->read_until("HTTP/1.1 100 Continue\r\n\r\n"));
        ASSERT_TRUE(u->send(std::string(1000, ' ')));
    }
    EXPECT_TRUE(answers_a_call());
    // Held in full up front, the announced bodies would take 256 MiB.
    EXPECT_LT(heap_in_use() - before, std::int64_t{32} * 1024 * 1024);
    EXPECT_EQ(call_count(), 1u);
}

struct TightServer : Server {
    TightServer() {
        limits.head_timeout = 300ms;
        limits.body_timeout = 300ms;
        limits.max_connections = 8;
        limits.max_streams = 3;
        limits.keep_alive_interval = 100ms;
    }
};

TEST_F(TightServer, ClosesAConnectionWhoseHeadOrBodyDoesNotArrive) {
    RawClient head(port);
    ASSERT_TRUE(head.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n"));
    EXPECT_TRUE(head.closed_by_server());
    RawClient body(port);
    ASSERT_TRUE(body.send("POST /ipc/greet HTTP/1.1\r\nHost: " + host() + "\r\nX-Vantrix-Token: " + kToken +
                          "\r\nContent-Length: 10\r\n\r\n{"));
    EXPECT_TRUE(body.closed_by_server());
    RawClient idle(port);
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_EQ(call_count(), 0u);
}

TEST_F(TightServer, AtTheConnectionLimitTheOldestWaitingOneMakesRoom) {
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawClient>(port));
    EXPECT_TRUE(answers_a_call());
    EXPECT_TRUE(idle.front()->closed_by_server());
}

// A full table of slow clients in any phase, those holding the token included: each correct
// call still gets in, and the slowest client makes room for it.
struct CrowdedServer : Server {
    static constexpr int kTable = 24;
    CrowdedServer() {
        limits.max_connections = kTable;
        limits.head_timeout = 60s;
        limits.body_timeout = 60s;
    }
};

TEST_F(CrowdedServer, ACorrectCallGetsInWhateverPhaseTheSlowClientsAreIn) {
    enum class Slow { idle, head, body };
    const std::string token = "X-Vantrix-Token: " + kToken + "\r\n";
    const auto open_slow = [&](Slow kind) {
        auto c = std::make_unique<RawClient>(port);
        EXPECT_TRUE(c->connected());
        if (kind == Slow::head) {
            EXPECT_TRUE(c->send("POST /ipc/greet HTTP/1.1\r\nHost: " + host() + "\r\n" + token));
        }
        if (kind == Slow::body) {
            // Told to go on once its body is awaited, so the table's order is the order of opening.
            EXPECT_TRUE(c->send("POST /ipc/greet HTTP/1.1\r\nHost: " + host() + "\r\n" + token +
                                "Content-Length: 100\r\nExpect: 100-continue\r\n\r\n"));
            EXPECT_TRUE(c->read_until("HTTP/1.1 100 Continue\r\n\r\n"));
            EXPECT_TRUE(c->send("{\"na"));
        }
        return c;
    };
    constexpr int kCalls = 6;
    for (const auto& [kind, what] : {std::pair{Slow::idle, "idle"}, std::pair{Slow::head, "a head on its way"},
                                     std::pair{Slow::body, "an upload with the token on its way"}}) {
        const std::size_t before = call_count();
        std::vector<std::unique_ptr<RawClient>> slow;
        for (int i = 0; i < kTable; ++i) slow.push_back(open_slow(kind));
        for (int i = 0; i < kCalls; ++i) {
            EXPECT_TRUE(answers_a_call()) << what << ", call " << i;
            slow.push_back(open_slow(kind));  // the table is full again
        }
        // The oldest made room, one for each call.
        for (int i = 0; i < kCalls; ++i) EXPECT_TRUE(slow[i]->closed_by_server()) << what << ", client " << i;
        EXPECT_EQ(call_count() - before, static_cast<std::size_t>(kCalls)) << what;
    }
}

// A page whose script (like the real one) is larger than what the system holds on its way to
// a client that reads nothing.
struct LargeScript : Server {
    static std::string make_script() {
        std::string s;
        for (int i = 0; s.size() < 512 * 1024; ++i) s += "console.log(" + std::to_string(i) + ");\n";
        return s;
    }
    // Small enough that the answer stays mostly with the server while the client reads little.
    static constexpr int kSmallWindow = 4096;
    const std::string script = make_script();
    const std::vector<std::uint8_t> script_packed =
        app::deflate_bytes({reinterpret_cast<const std::uint8_t*>(script.data()), script.size()});
    app::EmbeddedAsset with_script[2] = {{"/index.html", packed, html.size()},
                                         {"/assets/index.js", script_packed, script.size()}};
    LargeScript() { table = with_script; }

    std::string script_requests(int n, bool close_after_last = false) const {
        std::string r;
        for (int i = 0; i < n; ++i)
            r += "GET /assets/index.js HTTP/1.1\r\nHost: " + host() + "\r\n" +
                 (close_after_last && i == n - 1 ? "Connection: close\r\n" : "") + "\r\n";
        return r;
    }
    // Whether `answer` is the script, whole.
    bool is_the_script(const std::string& answer) const {
        const auto end = answer.find("\r\n\r\n");
        return status_of(answer) == 200 && end != std::string::npos && answer.substr(end + 4) == script;
    }
};

// The most that the system holds, sent and not yet taken or not yet sent, on any connection
// that the server on `port` has accepted.
std::size_t largest_send_queue(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    std::size_t largest = 0;
    for (int i = 0; i < 100000 && std::getline(table, line); ++i) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.size() < 5 || std::stoul(local.substr(local.size() - 4), nullptr, 16) != port || state != "01")
            continue;
        largest = std::max<std::size_t>(largest, std::stoul(queues.substr(0, queues.find(':')), nullptr, 16));
    }
    return largest;
}

// A client that reads an answer slowly: `bytes` every 100 ms until `stop`, then the rest.
class SlowReader {
public:
    SlowReader(RawClient& c, std::size_t bytes) : c_(c) {
        thread_ = std::thread([this, bytes] {
            for (int i = 0; i < 600 && !stop_; ++i) {  // at most a minute
                const std::string piece = c_.read_some(bytes);
                if (piece.empty()) return;  // the connection ended early
                got_ += piece;
                std::this_thread::sleep_for(100ms);
            }
            got_ += c_.read_to_end();
        });
    }
    ~SlowReader() { finish(); }
    // Stops reading slowly and answers all that arrived until the server closed.
    const std::string& finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return got_;
    }

private:
    RawClient& c_;
    std::atomic<bool> stop_{false};
    std::string got_;
    std::thread thread_;
};

TEST_F(LargeScript, AClientThatTakesNothingOfItsAnswerIsClosedOneThatTakesItSlowlyIsNot) {
    RawClient slow(port, kSmallWindow);
    ASSERT_TRUE(slow.send(script_requests(1, true)));
    // About 2.5 kB a second: too slow for a write to go on for much longer than the time a
    // client may take nothing, fast enough that what the system holds for it keeps shrinking.
    SlowReader reader(slow, 256);

    RawClient stuck(port, kSmallWindow);
    ASSERT_TRUE(stuck.send(script_requests(2)));
    ASSERT_TRUE(eventually([&] { return stuck.unread() > 0; }));
    EXPECT_TRUE(stuck.ended_unread(40s));
    // Well past the time the stuck client was given, the slow one goes on and gets it all.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(is_the_script(reader.finish()));
    EXPECT_TRUE(answers_a_call());
}

// A full table of clients that pipeline requests for the script and read nothing, without the
// token: the program holds one copy of the script for all of them, a correct call gets in,
// and of those waiting for their client the one waiting longest makes room, so a slow client
// that goes on taking its answer is not the one.
TEST_F(LargeScript, ClientsThatTakeNoAnswerNeitherFillTheMemoryNorKeepACallOut) {
    ASSERT_EQ(limits.max_connections, 256u);
    const std::int64_t before = heap_in_use();
    RawClient slow(port, kSmallWindow);
    ASSERT_TRUE(slow.send(script_requests(1, true)));
    SlowReader reader(slow, 512);

    std::vector<std::unique_ptr<RawClient>> stuck;
    for (int i = 0; i < 255; ++i) {
        stuck.push_back(std::make_unique<RawClient>(port, kSmallWindow));
        ASSERT_TRUE(stuck.back()->send(script_requests(50)));
    }
    for (const auto& c : stuck) ASSERT_TRUE(eventually([&] { return c->unread() > 0; }));
    // A copy of the script for each would take 128 MiB.
    EXPECT_LT(heap_in_use() - before, std::int64_t{32} * 1024 * 1024);
    // Nor does a connection queue one answer after another for a client that takes none.
    const std::size_t queued = largest_send_queue(port);
    EXPECT_GT(queued, 0u) << queued;
    EXPECT_LT(queued, script.size() * 2) << queued;

    // Long enough for the stuck clients to have waited longer than the slow one ever does.
    std::this_thread::sleep_for(6s);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(answers_a_call()) << "call " << i;
    EXPECT_TRUE(is_the_script(reader.finish()));
    EXPECT_EQ(call_count(), 5u);
}

// An event stream is ended when its client falls 4 MiB behind, not by the time its client
// takes nothing.
TEST_F(LargeScript, AnEventStreamKeepsItsOwnRuleForAClientThatDoesNotRead) {
    ASSERT_TRUE(listeners.listen("deploy:log"));
    ASSERT_EQ(limits.max_stream_backlog, 4u * 1024 * 1024);
    RawClient stream(port, kSmallWindow);
    ASSERT_TRUE(stream.send("GET /events?token=" + kToken + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return server->open_streams() == 1; }));
    const std::string line(64 * 1024, 'x');
    for (int i = 0; i < 16; ++i) bridge::emit_log(server->events(), line);  // 1 MiB behind
    std::this_thread::sleep_for(12s);
    EXPECT_EQ(server->open_streams(), 1u);
    for (int i = 0; i < 64; ++i) bridge::emit_log(server->events(), line);  // 5 MiB behind
    EXPECT_TRUE(eventually([&] { return server->open_streams() == 0; }));
    EXPECT_TRUE(stream.ended_unread(20s));
}

TEST_F(TightServer, StreamsEndWhenTheirClientGoesAndNeverBlockCalls) {
    ASSERT_TRUE(listeners.listen("deploy:log"));
    const std::string open_stream = "GET /events?token=" + kToken + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    // Quick reloads: every stream's client goes at once, and its stream with it.
    for (int i = 0; i < 40; ++i) {
        RawClient s(port);
        ASSERT_TRUE(s.send(open_stream));
        ASSERT_TRUE(s.read_until(": connected"));
    }
    EXPECT_TRUE(eventually([&] { return server->open_streams() == 0; }));

    // More open streams than the limit: the oldest is ended, calls still answer.
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 5; ++i) {
        open.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(open.back()->send(open_stream));
        ASSERT_TRUE(eventually([&] { return server->open_streams() == static_cast<std::size_t>(std::min(i + 1, 3)); }));
    }
    EXPECT_TRUE(answers_a_call());
    bridge::emit_log(server->events(), "到达");
    EXPECT_TRUE(open[4]->read_until("到达"));
    const std::string oldest = open[0]->read_to_end();
    EXPECT_TRUE(oldest.starts_with("HTTP/1.1 200 OK")) << oldest;
    EXPECT_EQ(oldest.find("到达"), std::string::npos);
}

TEST_F(Server, StreamsListenedEventsInSendOrder) {
    ASSERT_TRUE(listeners.listen("deploy:log"));
    constexpr int kEvents = 200;
    std::string received;
    std::atomic<bool> connected{false};
    std::thread reader([&] {
        auto c = client();
        c.Get("/events?token=" + kToken, [&](const char* data, std::size_t n) {
            received.append(data, n);
            connected = true;
            std::size_t count = 0;
            for (auto p = received.find("event: deploy:log"); p != std::string::npos;
                 p = received.find("event: deploy:log", p + 1))
                ++count;
            return count < static_cast<std::size_t>(kEvents);
        });
    });
    for (int i = 0; i < 500 && !connected; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(connected);
    std::thread sender([&] {
        for (int i = 0; i < kEvents; ++i) {
            bridge::emit_log(server->events(), "第 " + std::to_string(i) + " 行\n\"quoted\"");
            // Not listened to: never sent.
            bridge::emit(server->events(), bridge::kProgressEvent, bridge::to_json(bridge::ProgressPayload{1, 2, 3}));
        }
    });
    sender.join();
    reader.join();

    EXPECT_EQ(received.find("deploy:progress"), std::string::npos);
    std::size_t pos = 0;
    for (int i = 0; i < kEvents; ++i) {
        const std::string frame = shell::sse_event(
            "deploy:log",
            bridge::to_json_text(bridge::to_json(bridge::LogPayload{"第 " + std::to_string(i) + " 行\n\"quoted\""})));
        const auto at = received.find(frame, pos);
        ASSERT_NE(at, std::string::npos) << "event " << i;
        pos = at + frame.size();
    }
}

TEST_F(Server, StopsWithOpenStreams) {
    ASSERT_TRUE(listeners.listen("deploy:log"));
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        auto c = client();
        c.Get("/events?token=" + kToken, [&](const char*, std::size_t) { return true; });
        ended = true;
    });
    std::this_thread::sleep_for(200ms);
    server->stop();
    reader.join();
    EXPECT_TRUE(ended);
}

// The transport with the real router behind it, as `vantrix --serve` runs it.
class NoWindows : public shell::ShellHost {
public:
    std::vector<std::string> window_labels() override { return {"main"}; }
    bool window_action(shell::WindowAction, std::string_view label) override { return label == "main"; }
    std::optional<bool> is_maximized(std::string_view) override { return false; }
    std::expected<void, std::string> create_window(const shell::NewWindowOptions&) override {
        return std::unexpected(std::string("no display"));
    }
    void file_dialog(const shell::FileDialogOptions&, shell::DialogDone done) override { done(std::nullopt); }
    void message_dialog(const shell::MessageDialogOptions&, shell::MessageDone done) override {
        done(std::unexpected(std::string("no display")));
    }
    bool start_resize(std::string_view, shell::ResizeDirection) override { return false; }
};

struct RoutedServer : ::testing::Test {
    test::TestContext t;
    shell::ListenerRegistry listeners;
    NoWindows host;
    std::vector<std::string> opened;
    std::unique_ptr<shell::OperationEnv> ops;
    std::unique_ptr<shell::LoopbackServer> server;
    std::uint16_t port = 0;

    void SetUp() override {
        server = std::make_unique<shell::LoopbackServer>(
            shell::ServeConfig{{}, "", kToken, 0}, listeners,
            [this](bridge::Invocation call) { shell::route_call(std::move(call), t.ctx, *ops); });
        ops = std::make_unique<shell::OperationEnv>(
            shell::OperationEnv{host, listeners, server->events(), app::app_config(), "main",
                                [this](std::string_view a) -> std::expected<void, std::string> {
                                    opened.emplace_back(a);
                                    return {};
                                },
                                std::nullopt});
        auto bound = server->start();
        ASSERT_TRUE(bound) << bound.error();
        port = *bound;
    }
    void TearDown() override { server->stop(); }

    // The call's answer frame, or the HTTP status when there is none.
    Json call(const std::string& encoded_name, const std::string& body) {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30, 0);
        auto r = c.Post(("/ipc/" + encoded_name).c_str(), httplib::Headers{{"X-Vantrix-Token", kToken}}, body,
                        "application/json");
        if (!r) return Json("no answer");
        if (r->status != 200) return Json(r->status);
        return Json::parse(r->body);
    }
};

TEST_F(RoutedServer, HostileCallsGetAnErrorAndTheServerGoesOnAnswering) {
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    const std::string long_address = "http://" + std::string(40000, 'a');
    struct Case {
        const char* what;
        std::string name;
        std::string body;
        std::string error;
    } cases[] = {
        {"a 40,000-character address", "plugin%3Ashell%7Copen", Json{{"path", long_address}}.dump(),
         "拒绝打开 `" + long_address + "`: 只能打开 mailto:、tel:、http:// 和 https:// 地址"},
        {"an event nested 60,000 levels", "plugin%3Aevent%7Cemit", R"({"event":"page:x","payload":)" + deep + "}",
         "the arguments nest deeper than 512 levels"},
        {"a command nested 60,000 levels", "greet", R"({"name":)" + deep + "}",
         "the arguments nest deeper than 512 levels"},
        {"a path cut by a NUL", "verify_local_file_hash",
         R"({"filePath":"/etc/passwd\u0000.json","expectedSha256":""})",
         "invalid args `filePath` for command `verify_local_file_hash`: invalid value: string "
         "\"/etc/passwd\\u0000.json\", expected a path without NUL bytes"},
    };
    for (const auto& k : cases) {
        const Json answer = call(k.name, k.body);
        ASSERT_TRUE(answer.is_object()) << k.what << ": " << answer;
        EXPECT_EQ(answer.value("error", ""), k.error) << k.what;
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(call("get_app_version", "{}"), Json::parse(R"({"ok":"1.2.20"})"));
    // Shallow enough values still pass.
    const std::string fine = std::string(500, '[') + std::string(500, ']');
    EXPECT_EQ(call("plugin%3Aevent%7Cemit", R"({"event":"page:x","payload":)" + fine + "}"),
              Json::parse(R"({"ok":null})"));
    EXPECT_EQ(call("plugin%3Ashell%7Copen", R"({"path":"https://example.org/guide"})"), Json::parse(R"({"ok":null})"));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/guide"});
}

// Whether a text begins with a Chinese character: the program's own sentence comes first.
bool begins_in_chinese(std::string_view text) {
    // U+4E00..U+9FFF take three bytes in UTF-8, E4 B8 80 to E9 BF BF.
    return text.size() >= 3 && static_cast<unsigned char>(text[0]) >= 0xE4 &&
           static_cast<unsigned char>(text[0]) <= 0xE9;
}

// Without a display, what cannot be shown is said in the user's words, with where to go instead.
TEST(HeadlessHost, SaysWhatCannotBeShownInChinese) {
    bool closed = false;
    const auto host = shell::make_headless_host([&] { closed = true; });
    shell::NewWindowOptions chat;
    chat.label = "chat-window";
    chat.url = "http://127.0.0.1:18789/#token=abc";
    const auto made = host->create_window(chat);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), "当前没有图形界面，无法打开新窗口；请在浏览器中打开 http://127.0.0.1:18789/#token=abc");
    std::optional<std::string> said;
    host->message_dialog({}, [&](std::expected<bool, std::string> r) { said = r ? "" : r.error(); });
    ASSERT_TRUE(said);
    EXPECT_TRUE(begins_in_chinese(*said)) << *said;
    EXPECT_TRUE(host->window_action(shell::WindowAction::close, "main"));
    EXPECT_TRUE(closed);
}

}  // namespace
