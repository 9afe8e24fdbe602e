// GCC reports a null dereference inside asio's scheduler once its socket code is inlined
// here (the runtime's header brings asio in first); the library's own code is not at fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include "shell/serve.hpp"

#include "bridge/context.hpp"
#include "bridge/runtime.hpp"
#include "platform/os_error.hpp"
#include "shell/framing.hpp"
#include "shell/main_loop.hpp"
#include "shell/operations.hpp"
#include "shell/request_head.hpp"
#include "shell/router.hpp"
#include "shell/sender_guard.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/write.hpp>
#pragma GCC diagnostic pop

#include <fmt/format.h>
#include <sys/ioctl.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace vantrix::shell {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using std::chrono::milliseconds;

// How long the unread body of a refused request is still read and dropped after the answer,
// so that the client sees the answer rather than a reset connection.
constexpr milliseconds kLingerTime = 2s;
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kTokenHeaderLower = "x-vantrix-token";
constexpr std::string_view kCallPrefix = "/ipc/";
// A body is read in pieces of at most this size, and its buffer grows as they arrive.
constexpr std::size_t kBodyReadBytes = 64 * 1024;
// Threads that parse large arguments; a parse is linear and takes milliseconds.
constexpr std::size_t kParseThreads = 2;
constexpr std::string_view kLengthRequired = "a call needs a Content-Length\n";
// What a browser shows of a refusal: the reason, in the user's words.
constexpr std::string_view kForeignHost =
    "拒绝访问: 请求的 Host 不是本机回环地址（127.0.0.1、localhost 或 [::1]）。通过 SSH 隧道访问时，请在浏览器中打开 "
    "http://127.0.0.1:<本地端口>/ 并带上 token\n";
constexpr std::string_view kBadToken = "拒绝访问: 缺少或错误的 token，请使用程序启动时打印的完整地址\n";
// An answer whose client takes nothing of it for this long ends its connection; a slow client
// that goes on taking bytes keeps it. Looked at this often while an answer is written.
constexpr milliseconds kWriteStallTime = 10s;
constexpr milliseconds kWriteCheckInterval = 1s;
// What the system may hold of one connection's answers on their way to its client (Linux
// doubles it for its own bookkeeping). With the one answer being written (whose file is
// shared, not copied) and no more read ahead than fits the head buffer, this is all that a
// client pipelining requests and reading nothing can make a connection queue.
constexpr int kSendBufferBytes = 256 * 1024;

// Every answer: the page may be shown in no other origin's frame.
constexpr std::string_view kCommonHeaders =
    "Content-Security-Policy: frame-ancestors 'none'\r\n"
    "X-Frame-Options: DENY\r\n";

std::string_view status_reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

// An answer's body, shared by every connection it is being written to: a page's file is held
// once however many clients ask for it.
using Body = std::shared_ptr<const std::string>;

Body body_of(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

struct Answer {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    Body body;  // never null
    bool no_store = false;
    std::string extra_headers{};  // whole lines, each ending in CRLF
};

Answer plain(int status, std::string body) {
    return Answer{status, "text/plain; charset=utf-8", body_of(std::move(body))};
}

std::string render_head(const Answer& a, bool keep_alive) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n", a.status,
                                  status_reason(a.status), a.content_type, a.body->size());
    out += kCommonHeaders;
    if (a.no_store) out += "Cache-Control: no-store\r\n";
    out += a.extra_headers;
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

// What one write sends: a head of its own and a body that may be shared.
struct Outgoing {
    std::string head;
    Body body;
    std::array<asio::const_buffer, 2> buffers() const {
        return {asio::buffer(head), body ? asio::buffer(*body) : asio::const_buffer()};
    }
};

using ParsedCall = std::expected<bridge::Payload, std::string>;

ParsedCall call_payload(bool bytes, const std::string& body) {
    if (bytes) return bridge::BytesPayload{std::vector<std::uint8_t>(body.begin(), body.end())};
    if (body.empty()) return bridge::Json::object();
    auto parsed = bridge::parse_call_json(body);
    if (!parsed) return std::unexpected(std::move(parsed.error().text));
    return std::move(*parsed);
}

// What the large bodies in flight hold together. Taken on the server's thread, given back
// from whichever thread finishes with a body.
class BodyBudget {
public:
    explicit BodyBudget(std::size_t total) : total_(total) {}
    bool take(std::size_t bytes) {
        std::size_t held = held_.load();
        do {
            if (bytes > total_ - held) return false;
        } while (!held_.compare_exchange_weak(held, held + bytes));
        return true;
    }
    void give(std::size_t bytes) { held_ -= bytes; }

private:
    const std::size_t total_;
    std::atomic<std::size_t> held_{0};
};

// One body's part of the budget, given back when it is released or dropped.
class BodyShare {
public:
    BodyShare() = default;
    BodyShare(std::shared_ptr<BodyBudget> budget, std::size_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
    BodyShare(BodyShare&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    BodyShare& operator=(BodyShare&& other) noexcept {
        if (this != &other) {
            release();
            budget_ = std::exchange(other.budget_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    BodyShare(const BodyShare&) = delete;
    BodyShare& operator=(const BodyShare&) = delete;
    ~BodyShare() { release(); }

    void release() {
        if (budget_) budget_->give(bytes_);
        budget_.reset();
        bytes_ = 0;
    }

private:
    std::shared_ptr<BodyBudget> budget_;
    std::size_t bytes_ = 0;
};

// Sends a call's answer frame; callable from any thread.
using Reply = std::function<void(std::string)>;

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
        return std::unexpected(fmt::format("当前没有图形界面，无法打开新窗口；请在浏览器中打开 {}", options.url));
    }
    void file_dialog(const FileDialogOptions&, DialogDone done) override { done(std::nullopt); }
    void message_dialog(const MessageDialogOptions&, MessageDone done) override {
        done(std::unexpected(std::string("当前没有图形界面，无法显示对话框")));
    }
    bool start_resize(std::string_view label, ResizeDirection) override { return label == app::kMainWindowLabel; }

private:
    std::function<void()> on_close_;
};

// Every event the page listens to goes to every open stream, in send order.
class StreamHub : public bridge::EventSink {
public:
    StreamHub(ListenerRegistry& listeners, std::function<void(std::string)> broadcast)
        : listeners_(listeners), broadcast_(std::move(broadcast)) {}

    void send(std::string_view event, std::string payload_json) override {
        if (!listeners_.wants(event)) return;
        broadcast_(sse_event(event, payload_json));
    }

private:
    ListenerRegistry& listeners_;
    std::function<void(std::string)> broadcast_;
};

class Connection;

// The server's state. Everything here runs on the server's one thread, except what says
// otherwise.
struct ServerCore {
    ServeConfig config;
    LoopbackServer::CallHandler on_call;
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>(1);
    asio::executor_work_guard<asio::io_context::executor_type> work{io->get_executor()};
    tcp::acceptor acceptor{*io};
    std::list<std::shared_ptr<Connection>> connections;
    std::list<std::weak_ptr<Connection>> streams;  // oldest first
    std::atomic<std::size_t> stream_count{0};
    StreamHub hub;
    std::shared_ptr<BodyBudget> large_bodies;
    Body settings_body;
    // Each file of the page once it has been served, by its entry in the store.
    std::map<std::string, Body, std::less<>> asset_bodies;
    std::thread thread;
    std::uint16_t port = 0;
    bool stopping = false;
    // Last, so that it is joined first: its jobs reach the members above.
    asio::thread_pool parse_pool{kParseThreads};

    ServerCore(ServeConfig c, ListenerRegistry& listeners, LoopbackServer::CallHandler handler)
        : config(std::move(c)),
          on_call(std::move(handler)),
          hub(listeners, [this](std::string frame) { broadcast(std::move(frame)); }),
          large_bodies(std::make_shared<BodyBudget>(config.limits.max_large_bodies_bytes)),
          settings_body(body_of(config.settings_script)) {}

    const ServeLimits& limits() const { return config.limits; }

    // A Host of this machine's loopback under any port (a tunnel's), sent once.
    static bool host_ok(const RequestHead& head) {
        const auto host = head.header("host");
        return host && is_loopback_host(*host);
    }

    // From any thread.
    void broadcast(std::string frame);
    void accept();
    void admit(tcp::socket socket);
    void forget(const Connection* c);
    void add_stream(const std::shared_ptr<Connection>& c);
    void close_all();
    Answer serve_file(const RequestHead& head);
    // Parses a call's body (large ones on the parse threads) and hands the call on, on the
    // server's thread.
    void start_call(std::string name, bool bytes, std::string body, BodyShare share, Reply reply);
    void hand_on(std::string name, ParsedCall payload, Reply reply);
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // `waiting` covers a head being awaited (an idle keep-alive connection included) and a
    // refused request's body being dropped; `call` a call that runs until it answers; `writing`
    // an answer (or an interim one) on its way to the client. A connection `waiting`, receiving
    // its `body` or `writing` waits for its client and may be closed to make room for a new
    // one; a call being run and a stream are never.
    enum class Phase { waiting, body, call, writing, stream, closed };

    Connection(ServerCore& server, tcp::socket socket)
        : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

    void start() {
        std::error_code ignored;
        socket_.set_option(asio::socket_base::send_buffer_size(kSendBufferBytes), ignored);
        read_head();
    }
    bool waits_for_client() const {
        return phase_ == Phase::waiting || phase_ == Phase::body || phase_ == Phase::writing;
    }
    // When the connection began what it waits for; for an answer being written, when its
    // client last took some of it.
    std::chrono::steady_clock::time_point since() const { return since_; }

    void push_frame(std::string frame) {
        if (phase_ != Phase::stream) return;
        backlog_ += frame.size();
        // A client that does not read would otherwise make the queue grow without end.
        if (backlog_ > server_.limits().max_stream_backlog) return drop();
        frames_.push_back(std::move(frame));
        if (!writing_) write_frames();
    }

    // Closes to make room for a new connection.
    void evict() {
        if (phase_ == Phase::writing) return drop();
        close();
    }

    void close() {
        if (phase_ == Phase::closed) return;
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        end();
    }

private:
    // Closes a connection whose client takes nothing of what it is sent: what the system still
    // holds for the client is dropped at once rather than kept, and sent, after the close.
    void drop() {
        if (phase_ == Phase::closed) return;
        std::error_code ignored;
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
        end();
    }

    void end() {
        std::error_code ignored;
        set_phase(Phase::closed);
        timer_.cancel();
        socket_.close(ignored);
        frames_.clear();
        share_.release();
        server_.forget(this);
    }

    void set_phase(Phase p) {
        phase_ = p;
        since_ = std::chrono::steady_clock::now();
    }
    bool closed() const { return phase_ == Phase::closed; }

    // Closes the connection unless the timer is set again or cancelled first.
    void close_after(milliseconds after) {
        const unsigned generation = ++timer_generation_;
        timer_.expires_after(after);
        timer_.async_wait([self = shared_from_this(), generation](std::error_code ec) {
            if (!ec && generation == self->timer_generation_) self->close();
        });
    }
    void stop_timer() {
        ++timer_generation_;
        timer_.cancel();
    }

    void read_head() {
        set_phase(Phase::waiting);
        close_after(server_.limits().head_timeout);
        asio::async_read_until(socket_, asio::dynamic_buffer(buffer_, server_.limits().max_head_bytes), kHeadEnd,
                               [self = shared_from_this()](std::error_code ec, std::size_t n) {
                                   if (self->closed()) return;
                                   if (ec == asio::error::not_found)
                                       return self->refuse(plain(431, "request head too large\n"));
                                   if (ec) return self->close();
                                   self->on_head(n);
                               });
    }

    void on_head(std::size_t head_bytes) {
        stop_timer();
        auto parsed = parse_request_head(std::string_view(buffer_).substr(0, head_bytes), server_.limits().max_headers);
        buffer_.erase(0, head_bytes);
        if (!parsed) return refuse(plain(parsed.error() == "too many headers" ? 431 : 400, parsed.error() + "\n"));
        head_ = std::move(*parsed);
        // Host and token are checked before anything of a body is read.
        if (!server_.host_ok(head_)) return refuse(plain(403, std::string(kForeignHost)));
        if (head_.method == "GET") return on_get();
        if (head_.method == "POST") return on_post();
        refuse(plain(405, "method not allowed\n"));
    }

    void on_get() {
        if (head_.count("content-length") != 0 || head_.count("transfer-encoding") != 0)
            return refuse(plain(400, "a GET request has no body\n"));
        if (head_.path() == "/events") {
            if (!secrets_equal(head_.query_param("token").value_or(""), server_.config.token))
                return refuse(plain(403, std::string(kBadToken)));
            return open_stream();
        }
        answer(server_.serve_file(head_), head_.keep_alive());
    }

    void on_post() {
        const auto path = head_.path();
        if (!path.starts_with(kCallPrefix) || path.size() == kCallPrefix.size())
            return refuse(plain(404, "not found\n"));
        const auto token = head_.header(kTokenHeaderLower);
        if (!token || !secrets_equal(*token, server_.config.token)) return refuse(plain(403, std::string(kBadToken)));
        // A call always says how long its arguments are; without that nothing runs.
        if (head_.count("transfer-encoding") != 0 || head_.count("content-length") == 0)
            return refuse(plain(411, std::string(kLengthRequired)));
        const auto given = head_.header("content-length");
        const auto n = given ? parse_content_length(*given) : std::nullopt;
        if (!n) return refuse(plain(400, "malformed Content-Length\n"));
        const std::uint64_t length = *n;
        const std::size_t limit = server_.limits().max_body_bytes;
        if (length > limit)
            return refuse(plain(413, fmt::format("a call's arguments may hold at most {} bytes\n", limit)));
        if (length > server_.limits().large_body_bytes) {
            if (!server_.large_bodies->take(static_cast<std::size_t>(length))) {
                Answer busy = plain(503, "too many large calls are being received; try again shortly\n");
                busy.extra_headers = "Retry-After: 1\r\n";
                return refuse(busy);
            }
            share_ = BodyShare(server_.large_bodies, static_cast<std::size_t>(length));
        }
        if (head_.header("expect").value_or("") == "100-continue" && length > buffer_.size())
            return write_out(Outgoing{"HTTP/1.1 100 Continue\r\n\r\n", nullptr}, [this, length] { read_body(length); });
        read_body(length);
    }

    void read_body(std::uint64_t length) {
        set_phase(Phase::body);
        body_length_ = static_cast<std::size_t>(length);
        const auto have = std::min(body_length_, buffer_.size());
        body_.assign(buffer_, 0, have);
        buffer_.erase(0, have);
        if (have == body_length_) return run_call();
        close_after(server_.limits().body_timeout);
        read_more_body();
    }

    // The buffer grows as the body arrives, never past its declared length: a client that
    // announces much and sends little holds little. Pieces are read into a buffer of their
    // own, so a client that sends a byte at a time costs a byte at a time.
    void read_more_body() {
        if (piece_.empty()) piece_.resize(std::min(body_length_ - body_.size(), kBodyReadBytes));
        socket_.async_read_some(asio::buffer(piece_.data(), std::min(piece_.size(), body_length_ - body_.size())),
                                [self = shared_from_this()](std::error_code ec, std::size_t n) {
                                    if (self->closed()) return;
                                    if (ec) return self->close();
                                    self->take_piece(n);
                                    if (self->body_.size() < self->body_length_) return self->read_more_body();
                                    self->piece_ = std::vector<char>();
                                    self->stop_timer();
                                    self->run_call();
                                });
    }

    void take_piece(std::size_t n) {
        const std::size_t wanted = body_.size() + n;
        if (body_.capacity() < wanted) body_.reserve(std::min(body_length_, std::max(wanted, 2 * body_.capacity())));
        body_.append(piece_.data(), n);
    }

    void run_call() {
        set_phase(Phase::call);
        std::string name = app::percent_decode(head_.path().substr(kCallPrefix.size()));
        const bool bytes = head_.header("content-type").value_or("").starts_with("application/octet-stream");
        Reply reply = [io = std::weak_ptr<asio::io_context>(server_.io), weak = weak_from_this(),
                       keep_alive = head_.keep_alive()](std::string frame) {
            // From any thread: the connection itself is only touched on the server's thread.
            auto ctx = io.lock();
            if (!ctx) return;
            asio::post(*ctx, [weak, keep_alive, frame = std::move(frame)]() mutable {
                if (auto self = weak.lock(); self && self->phase_ == Phase::call)
                    self->answer(Answer{200, "application/json; charset=utf-8", body_of(std::move(frame))}, keep_alive);
            });
        };
        server_.start_call(std::move(name), bytes, std::exchange(body_, std::string()), std::move(share_),
                           std::move(reply));
    }

    void answer(const Answer& a, bool keep_alive) {
        write_out(Outgoing{render_head(a, keep_alive), a.body}, [this, keep_alive] {
            if (!keep_alive) return close();
            read_head();
        });
    }

    // Answers and ends the connection without reading a body that may still come.
    void refuse(const Answer& a) {
        write_out(Outgoing{render_head(a, false), a.body}, [this] {
            std::error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_send, ignored);
            set_phase(Phase::waiting);
            close_after(kLingerTime);
            drop_input();
        });
    }

    // Every answer goes out through here (an event stream keeps its own rule): the next
    // request is read only once this one's answer is written, and a client that takes nothing
    // of it for kWriteStallTime loses the connection. `then` runs once all of it is written.
    void write_out(Outgoing out, std::function<void()> then) {
        set_phase(Phase::writing);
        held_for_client_ = bytes_held_for_client();
        watch_writing();
        auto outgoing = std::make_shared<Outgoing>(std::move(out));
        // Called before each piece is written, with what has been written so far.
        const auto note_progress = [this](std::error_code ec, std::size_t written) {
            if (written > 0) since_ = std::chrono::steady_clock::now();
            return asio::transfer_all()(ec, written);
        };
        asio::async_write(
            socket_, outgoing->buffers(), note_progress,
            [self = shared_from_this(), outgoing, then = std::move(then)](std::error_code ec, std::size_t) {
                if (self->closed()) return;
                if (ec) return self->close();
                self->stop_timer();
                then();
            });
    }

    void watch_writing() {
        const unsigned generation = ++timer_generation_;
        timer_.expires_after(kWriteCheckInterval);
        timer_.async_wait([self = shared_from_this(), generation](std::error_code ec) {
            if (ec || generation != self->timer_generation_ || self->phase_ != Phase::writing) return;
            // A client that reads slowly may never let a write go on, yet takes what the system
            // holds for it.
            const auto held = self->bytes_held_for_client();
            const auto now = std::chrono::steady_clock::now();
            if (held && self->held_for_client_ && *held < *self->held_for_client_) self->since_ = now;
            self->held_for_client_ = held;
            if (now - self->since_ >= kWriteStallTime) return self->drop();
            self->watch_writing();
        });
    }

    // What the system holds of this connection's answers, sent but not yet acknowledged by
    // the client or not yet sent; nothing where it cannot be read, so that only the writes'
    // own progress counts there.
    std::optional<std::size_t> bytes_held_for_client() {
#if defined(SIOCOUTQ)
        struct SendQueue {
            int value = 0;
            int name() const { return SIOCOUTQ; }
            int* data() { return &value; }
        } queue;
        std::error_code ec;
        socket_.io_control(queue, ec);
        if (!ec && queue.value >= 0) return static_cast<std::size_t>(queue.value);
#endif
        return std::nullopt;
    }

    void drop_input() {
        socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](std::error_code ec, std::size_t) {
            if (self->closed()) return;
            if (ec) return self->close();
            self->drop_input();
        });
    }

    void open_stream() {
        set_phase(Phase::stream);
        buffer_.clear();
        server_.add_stream(shared_from_this());
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n";
        head += kCommonHeaders;
        head += "Connection: close\r\n\r\n: connected\n\n";
        push_frame(std::move(head));
        // The client never sends on a stream: a read that ends means it has gone.
        drop_input();
        keep_stream_alive();
    }

    void keep_stream_alive() {
        const unsigned generation = ++timer_generation_;
        timer_.expires_after(server_.limits().keep_alive_interval);
        timer_.async_wait([self = shared_from_this(), generation](std::error_code ec) {
            if (ec || generation != self->timer_generation_ || self->phase_ != Phase::stream) return;
            self->push_frame(": keep-alive\n\n");
            self->keep_stream_alive();
        });
    }

    void write_frames() {
        auto out = std::make_shared<std::string>();
        for (auto& f : frames_) *out += f;
        frames_.clear();
        writing_ = true;
        asio::async_write(socket_, asio::buffer(*out),
                          [self = shared_from_this(), out](std::error_code ec, std::size_t) {
                              self->writing_ = false;
                              if (self->closed()) return;
                              if (ec) return self->close();
                              self->backlog_ -= std::min(self->backlog_, out->size());
                              if (!self->frames_.empty()) self->write_frames();
                          });
    }

    ServerCore& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    unsigned timer_generation_ = 0;
    std::string buffer_;  // read and not yet used
    RequestHead head_;
    std::string body_;
    std::size_t body_length_ = 0;  // as declared
    std::vector<char> piece_;      // while a body arrives
    BodyShare share_;              // a large body's part of the budget, while it is received
    Phase phase_ = Phase::waiting;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
    std::deque<std::string> frames_;
    std::size_t backlog_ = 0;
    bool writing_ = false;
    std::optional<std::size_t> held_for_client_;  // at the last look while an answer is written
    char scratch_[4096];
};

void ServerCore::broadcast(std::string frame) {
    asio::post(*io, [this, frame = std::move(frame)] {
        // A copy: a stream that falls too far behind is ended, and leaves the list, on the way.
        const auto open = streams;
        for (const auto& weak : open)
            if (auto s = weak.lock()) s->push_frame(frame);
    });
}

void ServerCore::accept() {
    acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
        if (stopping || !acceptor.is_open()) return;
        if (!ec) admit(std::move(socket));
        accept();
    });
}

void ServerCore::admit(tcp::socket socket) {
    if (connections.size() >= limits().max_connections) {
        // The slowest makes room: of those waiting for their client (for a head, for a body, or
        // to take an answer), the one that has waited longest. A real call's head and body
        // arrive and its answer is taken within milliseconds, so it is always the newest and
        // gets in however many slow clients, token or not, fill the table.
        std::shared_ptr<Connection> slowest;
        for (const auto& c : connections) {
            if (!c->waits_for_client()) continue;
            if (!slowest || c->since() < slowest->since()) slowest = c;
        }
        if (!slowest) return;  // every connection is running a call or streaming: the new one is closed
        slowest->evict();
    }
    auto c = std::make_shared<Connection>(*this, std::move(socket));
    connections.push_back(c);
    c->start();
}

void ServerCore::forget(const Connection* c) {
    connections.remove_if([c](const auto& p) { return p.get() == c; });
    streams.remove_if([c](const auto& w) {
        const auto s = w.lock();
        return !s || s.get() == c;
    });
    stream_count = streams.size();
}

void ServerCore::add_stream(const std::shared_ptr<Connection>& c) {
    while (streams.size() >= limits().max_streams) {
        const auto oldest = streams.front().lock();
        streams.pop_front();
        if (oldest) oldest->close();
    }
    streams.push_back(c);
    stream_count = streams.size();
}

void ServerCore::close_all() {
    stopping = true;
    std::error_code ignored;
    acceptor.close(ignored);
    const auto all = connections;
    for (const auto& c : all) c->close();
    connections.clear();
    streams.clear();
    stream_count = 0;
}

void ServerCore::start_call(std::string name, bool bytes, std::string body, BodyShare share, Reply reply) {
    if (body.size() <= limits().large_body_bytes) {
        if (config.before_parse) config.before_parse(body.size());
        auto payload = call_payload(bytes, body);
        return hand_on(std::move(name), std::move(payload), std::move(reply));
    }
    struct Job {
        std::string name;
        bool bytes;
        std::string body;
        BodyShare share;
        Reply reply;
    };
    auto job = std::make_shared<Job>(Job{std::move(name), bytes, std::move(body), std::move(share), std::move(reply)});
    asio::post(parse_pool, [this, job] {
        if (config.before_parse) config.before_parse(job->body.size());
        auto payload = std::make_shared<ParsedCall>(call_payload(job->bytes, job->body));
        job->body = std::string();
        job->share.release();
        asio::post(*io, [this, job, payload] {
            if (!stopping) hand_on(std::move(job->name), std::move(*payload), std::move(job->reply));
        });
    });
}

void ServerCore::hand_on(std::string name, ParsedCall payload, Reply reply) {
    if (!payload) return reply(frame_answer(std::unexpected(std::move(payload.error()))));
    on_call(bridge::Invocation{std::move(name), std::move(*payload),
                               bridge::Responder([reply](bridge::CommandResult r) { reply(frame_answer(r)); })});
}

Answer ServerCore::serve_file(const RequestHead& head) {
    const std::string path(head.path());
    if (path == kSettingsScriptPath) {
        Answer a{200, "text/javascript; charset=utf-8", settings_body};
        a.no_store = true;
        return a;
    }
    auto asset = app::serve_asset(config.assets, path);
    if (!asset) return plain(404, asset.error());
    // The keys are the store's own entries, so this holds each file at most once.
    auto& body = asset_bodies[asset->key];
    if (!body) body = body_of(std::move(asset->body));
    return Answer{200, asset->content_type, body};
}

}  // namespace

struct LoopbackServer::Impl : ServerCore {
    using ServerCore::ServerCore;
};

LoopbackServer::LoopbackServer(ServeConfig config, ListenerRegistry& listeners, CallHandler on_call)
    : impl_(std::make_unique<Impl>(std::move(config), listeners, std::move(on_call))) {}

LoopbackServer::~LoopbackServer() { stop(); }

std::expected<std::uint16_t, std::string> LoopbackServer::start() {
    auto* impl = impl_.get();
    const auto wanted = impl->config.port;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), wanted);
    std::error_code ec;
    impl->acceptor.open(endpoint.protocol(), ec);
    // Only a quick restart after TIME_WAIT; no SO_REUSEPORT, so no second server shares the port.
    if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::error_code ignored;
        impl->acceptor.close(ignored);
        return std::unexpected(fmt::format("无法监听 127.0.0.1:{}: {}", wanted, platform::os_error_text(ec)));
    }
    impl->port = impl->acceptor.local_endpoint(ec).port();
    impl->accept();
    impl->thread = std::thread([io = impl->io] { io->run(); });
    return impl->port;
}

void LoopbackServer::stop() {
    if (!impl_ || !impl_->thread.joinable()) return;
    auto* impl = impl_.get();
    asio::post(*impl->io, [impl] {
        impl->close_all();
        // What is still queued (a late answer, a cancelled read) is dropped with the context.
        impl->io->stop();
    });
    impl->thread.join();
    // A parse under way ends, and what it hands on is dropped with the context.
    impl->parse_pool.stop();
    impl->parse_pool.join();
}

std::string LoopbackServer::address() const {
    return fmt::format("http://127.0.0.1:{}/?token={}", impl_->port, impl_->config.token);
}

bridge::EventSink& LoopbackServer::events() { return impl_->hub; }

std::size_t LoopbackServer::open_streams() const { return impl_->stream_count; }

std::unique_ptr<ShellHost> make_headless_host(std::function<void()> on_close) {
    return std::make_unique<HeadlessHost>(std::move(on_close));
}

int run_serve(const app::AppContext& context, const core::Settings& settings, platform::Facilities& facilities,
              std::uint16_t port) {
    // Declared so that the runtime goes first: its tasks may still reach the context and the
    // event streams while it waits for them.
    MainLoop loop;
    ListenerRegistry listeners;
    std::unique_ptr<bridge::Context> ctx;
    std::unique_ptr<OperationEnv> ops;

    const auto host = make_headless_host([&loop] { loop.post([&loop] { loop.quit(); }); });
    LoopbackServer server(ServeConfig{context.assets, settings_script(settings), random_secret(), port}, listeners,
                          [&](bridge::Invocation call) {
                              loop.post([&, call = std::make_shared<bridge::Invocation>(std::move(call))]() mutable {
                                  route_call(std::move(*call), *ctx, *ops);
                              });
                          });
    bridge::Runtime runtime;
    ctx = std::make_unique<bridge::Context>(bridge::Context{server.events(), runtime, settings, facilities});
    ops = std::make_unique<OperationEnv>(OperationEnv{*host, listeners, server.events(), *context.config,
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

}  // namespace vantrix::shell
