#pragma once

#include "app/app_config.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/events.hpp"
#include "core/settings.hpp"
#include "platform/facilities.hpp"
#include "shell/listeners.hpp"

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
// Every request must carry the Host "127.0.0.1:<port>"; a call or stream without the token, or
// with another Host, gets 403 and runs nothing.
namespace vantrix::shell {

inline constexpr std::string_view kTokenHeader = "X-Vantrix-Token";

struct ServeConfig {
    app::AssetTable assets;
    std::string settings_script;
    std::string token;
    std::uint16_t port = 0; // 0: any free port
};

class LoopbackServer {
public:
    // Receives every authorised call on a server thread; the responder answers the request.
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

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// `vantrix --serve`: serves until the page closes its window ("plugin:window|close").
// Prints the address on standard output first. Answers the exit status.
int run_serve(const app::AppContext& context, const core::Settings& settings, platform::Facilities& facilities,
              std::uint16_t port);

} // namespace vantrix::shell
