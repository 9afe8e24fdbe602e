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

}  // namespace vantrix::core
