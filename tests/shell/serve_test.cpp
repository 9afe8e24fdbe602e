#include "app/zlib_codec.hpp"
#include "bridge/records.hpp"
#include "shell/framing.hpp"
#include "shell/serve.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace vantrix;
using bridge::Json;
using namespace std::chrono_literals;

namespace {

const std::string kToken(64, 'a');

struct Server : ::testing::Test {
    std::string html = "<!doctype html><div id=\"root\"></div>";
    std::vector<std::uint8_t> packed = app::deflate_bytes({reinterpret_cast<const std::uint8_t*>(html.data()), html.size()});
    app::EmbeddedAsset assets[1] = {{"/index.html", packed, html.size()}};
    shell::ListenerRegistry listeners;
    std::mutex mutex;
    std::vector<std::string> calls; // name and arguments of every call that ran
    std::unique_ptr<shell::LoopbackServer> server;
    std::uint16_t port = 0;

    void SetUp() override {
        server = std::make_unique<shell::LoopbackServer>(
            shell::ServeConfig{assets, "window.__VANTRIX_SETTINGS__ = {};", kToken, 0}, listeners,
            [this](bridge::Invocation call) {
                const auto* args = std::get_if<Json>(&call.payload);
                {
                    std::lock_guard l(mutex);
                    calls.push_back(call.command + " " + (args ? args->dump() : std::string("<bytes>")));
                }
                if (call.command == "fails") return call.responder.reject("失败: \"原因\"\n第二行");
                // Answer from another thread, as asynchronous commands do.
                std::thread([r = std::make_shared<bridge::Responder>(std::move(call.responder)), a = args ? *args : Json()] {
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
    struct Case {
        const char* what;
        httplib::Headers headers;
    } cases[] = {
        {"no token", {}},
        {"wrong token", {{"X-Vantrix-Token", std::string(64, 'b')}}},
        {"short token", {{"X-Vantrix-Token", kToken.substr(1)}}},
        {"foreign host", {{"X-Vantrix-Token", kToken}, {"Host", "evil.example:" + std::to_string(port)}}},
        {"localhost", {{"X-Vantrix-Token", kToken}, {"Host", "localhost:" + std::to_string(port)}}},
        {"other port", {{"X-Vantrix-Token", kToken}, {"Host", "127.0.0.1:1"}}},
    };
    for (const auto& k : cases) {
        auto r = c.Post("/ipc/get_app_version", k.headers, "{}", "application/json");
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->status, 403) << k.what;
    }
    auto page = c.Get("/", httplib::Headers{{"Host", "rebound.example"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
    auto stream = c.Get("/events?token=" + std::string(64, 'b'));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->status, 403);
    EXPECT_EQ(call_count(), 0u);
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
            for (auto p = received.find("event: deploy:log"); p != std::string::npos; p = received.find("event: deploy:log", p + 1))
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
        const std::string frame = shell::sse_event("deploy:log", bridge::to_json_text(bridge::to_json(bridge::LogPayload{
                                                                     "第 " + std::to_string(i) + " 行\n\"quoted\""})));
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

} // namespace
