#pragma once

#include "app/app_config.hpp"
#include "app/settings.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/events.hpp"
#include "platform/facilities.hpp"
#include "shell/listeners.hpp"
#include "shell/operations.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

// The loopback page transport: the page and the bridge over HTTP on 127.0.0.1, for a real
// browser and for machines without a display.
//
//   GET  /...                 the embedded page (no token)
//   POST /ipc/<command>       JSON arguments; header X-Vantrix-Token; answers 200 {"ok"|"error"}
//   GET  /events?token=<t>    server-sent events, "event: <name>" and "data: <payload>"
//
// Every request must carry a Host that names this machine's loopback (is_loopback_host: any
// port, since a tunnel brings the page in under its own); a call or stream without the token,
// or with another Host, gets 403 and runs nothing. Both are checked before a body is read.
//
// Nobody on the machine can hold the transport up: connections are served asynchronously on
// one thread of the server's own, so slow or idle clients cost no thread; heads and bodies
// have sizes and deadlines; an event stream takes no thread and ends as soon as its client
// closes. Large arguments are parsed on threads of their own.
namespace vantrix::shell {

inline constexpr std::string_view kTokenHeader = "X-Vantrix-Token";

struct ServeLimits {
    // The request line and the header fields together (431 above it), and their count.
    std::size_t max_head_bytes = 16 * 1024;
    std::size_t max_headers = 100;
    // A call's arguments; the largest real call is a few kilobytes (413 above it). A body is
    // held in memory only as far as it has arrived, whatever length it announces.
    std::size_t max_body_bytes = 4 * 1024 * 1024;
    // Bodies above this size are large: their arguments are parsed on the parse threads, so
    // no other call and no event stream waits for them, and together they may hold at most
    // max_large_bodies_bytes while they are received and parsed (503 when a declared length
    // does not fit). Every call the page makes is smaller and is parsed at once.
    std::size_t large_body_bytes = 64 * 1024;
    std::size_t max_large_bodies_bytes = 64 * 1024 * 1024;
    // From the moment a head is awaited (idle keep-alive time included) to its empty line,
    // and for a body once its head has been read. The connection is closed when they pass.
    std::chrono::milliseconds head_timeout{10'000};
    std::chrono::milliseconds body_timeout{30'000};
    // Open connections; at the limit one is closed for a new one: of those waiting for their
    // client (for a head, idle ones included, for a body, or to take an answer), the one
    // waiting longest. Calls being run and event streams are never closed for it.
    std::size_t max_connections = 256;
    // Open event streams; at the limit the oldest is ended. A stream whose client does not
    // read falls behind by at most max_stream_backlog bytes before it is ended.
    std::size_t max_streams = 16;
    std::size_t max_stream_backlog = 4 * 1024 * 1024;
    // An idle stream sends a comment this often.
    std::chrono::milliseconds keep_alive_interval{15'000};
};

struct ServeConfig {
    app::AssetTable assets;
    std::string settings_script;
    std::string token;
    std::uint16_t port = 0;  // 0: any free port
    ServeLimits limits{};
    // Called with a body's size on the thread that is about to parse its arguments (tests hold
    // a parse there to see what goes on meanwhile).
    std::function<void(std::size_t)> before_parse{};
};

class LoopbackServer {
public:
    // Receives every authorised call on the server's thread; it must not block. The responder
    // may answer from any thread, at any later time.
    using CallHandler = std::function<void(bridge::Invocation)>;

    LoopbackServer(ServeConfig config, ListenerRegistry& listeners, CallHandler on_call);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Binds 127.0.0.1 and starts serving on a thread of its own; answers the bound port.
    std::expected<std::uint16_t, std::string> start();
    // Stops accepting, ends every event stream and waits for the server thread.
    void stop();

    // "http://127.0.0.1:<port>/?token=<token>"
    std::string address() const;
    // Broadcasts to every open event stream, for events the page listens to.
    bridge::EventSink& events();
    // Event streams open right now.
    std::size_t open_streams() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What the page's window operations do where there is no window: they succeed without an
// effect, the window is never maximised, a second window or a message box cannot be shown (the
// answer says so), and closing the window calls `on_close`.
std::unique_ptr<ShellHost> make_headless_host(std::function<void()> on_close);

// `vantrix --serve`: serves until the page closes its window ("plugin:window|close").
// Prints the address on standard output first. Answers the exit status.
int run_serve(const app::AppContext& context, const core::Settings& settings, platform::Facilities& facilities,
              std::uint16_t port);

}  // namespace vantrix::shell
