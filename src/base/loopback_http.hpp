#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

// Requests to services on this machine. They go straight to 127.0.0.1 over a socket of their
// own: no proxy setting can route them elsewhere, so a proxy that answers for any address
// never makes a dead local service look alive.
namespace vantrix::core {

// Sends "GET <target>" to 127.0.0.1:<port> and waits, at most `timeout` in all, for a complete
// response head. Answers its status code; nothing when the connection is refused, times out,
// closes early or answers something that is not HTTP. The body is not read.
std::optional<int> loopback_http_status(std::uint16_t port, std::string_view target, std::chrono::milliseconds timeout);

// What a probe found, told apart: a complete HTTP response head; a server that took the
// connection (or left it waiting in its queue) but gave no complete head within the time;
// or nothing to talk to: the connection refused, closed early, or answered with something
// that is not HTTP.
struct LoopbackProbe {
    enum class Outcome { answered, no_answer_in_time, unreachable };
    Outcome outcome = Outcome::unreachable;
    std::optional<int> status;  // with `answered`
};
LoopbackProbe loopback_http_probe(std::uint16_t port, std::string_view target, std::chrono::milliseconds timeout);

}  // namespace vantrix::core
