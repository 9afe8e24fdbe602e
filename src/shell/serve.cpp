#include "shell/serve.hpp"

#include "bridge/context.hpp"
#include "bridge/runtime.hpp"
#include "shell/framing.hpp"
#include "shell/main_loop.hpp"
#include "shell/operations.hpp"
#include "shell/router.hpp"
#include "shell/sender_guard.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fmt/format.h>
#include <future>
#include <list>
#include <mutex>
#include <thread>

namespace vantrix::shell {
namespace {

using namespace std::chrono_literals;

// Threads serving requests; each open event stream holds one.
constexpr std::size_t kServerThreads = 32;
// An idle stream sends a comment this often, so a closed browser tab is noticed.
constexpr auto kKeepAliveInterval = 15s;
// How long a stream waits at once before it looks again whether the server stops.
constexpr auto kStreamPoll = 250ms;
// How long start() waits for the server thread to run (100 steps of 20 ms).
constexpr int kStartWaitSteps = 100;
constexpr auto kStartWaitStep = 20ms;

// One open event stream: the frames waiting to be written, in send order.
struct Stream {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> frames;
};

class StreamHub : public bridge::EventSink {
public:
    explicit StreamHub(ListenerRegistry& listeners) : listeners_(listeners) {}

    void send(std::string_view event, std::string payload_json) override {
        if (!listeners_.wants(event)) return;
        const std::string frame = sse_event(event, payload_json);
        std::lock_guard lock(mutex_);
        for (const auto& s : streams_) {
            {
                std::lock_guard l(s->mutex);
                s->frames.push_back(frame);
            }
            s->wake.notify_one();
        }
    }

    std::shared_ptr<Stream> open() {
        auto s = std::make_shared<Stream>();
        std::lock_guard lock(mutex_);
        streams_.push_back(s);
        return s;
    }

    void close(const std::shared_ptr<Stream>& s) {
        std::lock_guard lock(mutex_);
        streams_.remove(s);
    }

    void wake_all() {
        std::lock_guard lock(mutex_);
        for (const auto& s : streams_) s->wake.notify_all();
    }

private:
    ListenerRegistry& listeners_;
    std::mutex mutex_;
    std::list<std::shared_ptr<Stream>> streams_;
};

// What the page's window operations do where there is no window: they succeed without an
// effect, the window is never maximised, and closing it ends the server.
class HeadlessHost : public ShellHost {
public:
    explicit HeadlessHost(std::function<void()> on_close) : on_close_(std::move(on_close)) {}

    std::vector<std::string> window_labels() override { return {std::string(app::kMainWindowLabel)}; }
    bool window_action(WindowAction action, std::string_view label) override {
        if (label != app::kMainWindowLabel) return false;
        if (action == WindowAction::close) on_close_();
        return true;
    }
    std::optional<bool> is_maximized(std::string_view label) override {
        if (label != app::kMainWindowLabel) return std::nullopt;
        return false;
    }
    std::expected<void, std::string> create_window(const NewWindowOptions& options) override {
        return std::unexpected(fmt::format("no display: cannot open the window `{}` for {}", options.label, options.url));
    }
    void file_dialog(const FileDialogOptions&, DialogDone done) override { done(std::nullopt); }
    void message_dialog(const MessageDialogOptions&, MessageDone done) override {
        done(std::unexpected(std::string("no display: the message box cannot be shown")));
    }
    bool start_resize(std::string_view label, ResizeDirection) override { return label == app::kMainWindowLabel; }

private:
    std::function<void()> on_close_;
};

std::string request_path(const httplib::Request& req) {
    const std::string& raw = req.target.empty() ? req.path : req.target;
    return raw.substr(0, raw.find_first_of("?#"));
}

bridge::Payload call_payload(const httplib::Request& req) {
    if (req.get_header_value("Content-Type").starts_with("application/octet-stream"))
        return bridge::BytesPayload{std::vector<std::uint8_t>(req.body.begin(), req.body.end())};
    if (req.body.empty()) return bridge::Json::object();
    return bridge::Json::parse(req.body, nullptr, false);
}

} // namespace

struct LoopbackServer::Impl {
    ServeConfig config;
    CallHandler on_call;
    StreamHub hub;
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::uint16_t port = 0;

    Impl(ServeConfig c, ListenerRegistry& listeners, CallHandler handler)
        : config(std::move(c)), on_call(std::move(handler)), hub(listeners) {}

    bool host_ok(const httplib::Request& req) const {
        return req.get_header_value("Host") == fmt::format("127.0.0.1:{}", port);
    }

    static void forbid(httplib::Response& res) {
        res.status = 403;
        res.set_content("forbidden\n", "text/plain; charset=utf-8");
    }

    void serve_call(const httplib::Request& req, httplib::Response& res) {
        if (!host_ok(req) || !secrets_equal(req.get_header_value(std::string(kTokenHeader)), config.token))
            return forbid(res);
        const std::string name = req.matches.size() > 1 ? std::string(req.matches[1]) : std::string();
        auto payload = call_payload(req);
        std::promise<std::string> answer;
        auto done = answer.get_future();
        if (const auto* json = std::get_if<bridge::Json>(&payload); json && json->is_discarded()) {
            answer.set_value(frame_answer(std::unexpected(std::string("the arguments are not valid JSON"))));
        } else {
            auto shared = std::make_shared<std::promise<std::string>>(std::move(answer));
            on_call(bridge::Invocation{name, std::move(payload), bridge::Responder([shared](bridge::CommandResult r) {
                                           shared->set_value(frame_answer(r));
                                       })});
        }
        res.status = 200;
        res.set_content(done.get(), "application/json; charset=utf-8");
    }

    void serve_events(const httplib::Request& req, httplib::Response& res) {
        if (!host_ok(req) || !secrets_equal(req.get_param_value("token"), config.token)) return forbid(res);
        auto stream = hub.open();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, stream, first = true](std::size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    first = false;
                    const std::string hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                std::deque<std::string> frames;
                {
                    std::unique_lock lock(stream->mutex);
                    const auto deadline = std::chrono::steady_clock::now() + kKeepAliveInterval;
                    while (stream->frames.empty() && !stopping && std::chrono::steady_clock::now() < deadline)
                        stream->wake.wait_for(lock, kStreamPoll);
                    frames.swap(stream->frames);
                }
                if (stopping) return false;
                if (frames.empty()) frames.push_back(": keep-alive\n\n");
                for (const auto& f : frames)
                    if (!sink.write(f.data(), f.size())) return false;
                return true;
            },
            [this, stream](bool) { hub.close(stream); });
    }

    void serve_file(const httplib::Request& req, httplib::Response& res) {
        if (!host_ok(req)) return forbid(res);
        const std::string path = request_path(req);
        if (path == kSettingsScriptPath) {
            res.set_header("Cache-Control", "no-store");
            return res.set_content(config.settings_script, "text/javascript; charset=utf-8");
        }
        auto asset = app::serve_asset(config.assets, path);
        if (!asset) {
            res.status = 404;
            return res.set_content(asset.error(), "text/plain; charset=utf-8");
        }
        res.set_content(std::move(asset->body), asset->content_type);
    }
};

LoopbackServer::LoopbackServer(ServeConfig config, ListenerRegistry& listeners, CallHandler on_call)
    : impl_(std::make_unique<Impl>(std::move(config), listeners, std::move(on_call))) {}

LoopbackServer::~LoopbackServer() { stop(); }

std::expected<std::uint16_t, std::string> LoopbackServer::start() {
    auto& s = impl_->server;
    auto* impl = impl_.get();
    s.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // The library's default also sets SO_REUSEPORT, which would let a second server share
    // the port; only a quick restart after TIME_WAIT is wanted.
    s.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    s.Post(R"(/ipc/(.+))", [impl](const httplib::Request& q, httplib::Response& r) { impl->serve_call(q, r); });
    s.Get("/events", [impl](const httplib::Request& q, httplib::Response& r) { impl->serve_events(q, r); });
    s.Get(R"(/.*)", [impl](const httplib::Request& q, httplib::Response& r) { impl->serve_file(q, r); });
    // Every other request still has its Host looked at first.
    s.set_pre_routing_handler([impl](const httplib::Request& q, httplib::Response& r) {
        if (impl->port != 0 && !impl->host_ok(q)) {
            Impl::forbid(r);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    const int wanted = impl->config.port;
    const int bound = wanted == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", wanted) ? wanted : -1);
    if (bound <= 0) return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}", wanted));
    impl->port = static_cast<std::uint16_t>(bound);
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // stop() only reaches a server that already runs.
    for (int i = 0; i < kStartWaitSteps && !s.is_running(); ++i) std::this_thread::sleep_for(kStartWaitStep);
    return impl->port;
}

void LoopbackServer::stop() {
    if (!impl_ || !impl_->thread.joinable()) return;
    impl_->stopping = true;
    impl_->hub.wake_all();
    impl_->server.stop();
    impl_->thread.join();
}

std::string LoopbackServer::address() const {
    return fmt::format("http://127.0.0.1:{}/?token={}", impl_->port, impl_->config.token);
}

bridge::EventSink& LoopbackServer::events() { return impl_->hub; }

int run_serve(const app::AppContext& context, const core::Settings& settings, platform::Facilities& facilities,
              std::uint16_t port) {
    // Declared so that the runtime goes first: its tasks may still reach the context and the
    // event streams while it waits for them.
    MainLoop loop;
    ListenerRegistry listeners;
    std::unique_ptr<bridge::Context> ctx;
    std::unique_ptr<OperationEnv> ops;

    HeadlessHost host([&loop] { loop.post([&loop] { loop.quit(); }); });
    LoopbackServer server(ServeConfig{context.assets, settings_script(settings), random_secret(), port}, listeners,
                          [&](bridge::Invocation call) {
                              loop.post([&, call = std::make_shared<bridge::Invocation>(std::move(call))]() mutable {
                                  route_call(std::move(*call), *ctx, *ops);
                              });
                          });
    bridge::Runtime runtime;
    ctx = std::make_unique<bridge::Context>(bridge::Context{server.events(), runtime, settings, facilities});
    ops = std::make_unique<OperationEnv>(OperationEnv{host, listeners, server.events(), *context.config,
                                                      app::kMainWindowLabel, platform_opener(facilities),
                                                      dialog_stub_from_env()});
    auto bound = server.start();
    if (!bound) {
        std::fprintf(stderr, "%s\n", bound.error().c_str());
        return 1;
    }
    std::printf("%s\n", server.address().c_str());
    std::fflush(stdout);
    loop.run();
    server.stop();
    return 0;
}

} // namespace vantrix::shell
