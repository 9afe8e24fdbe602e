#pragma once

#include <chrono>
#include <cstdint>

namespace vantrix::platform {

inline constexpr std::uint32_t kLoopbackIpv4 = 0x7F000001;  // 127.0.0.1

// Whether a TCP connection to the IPv4 address (host byte order) and port is accepted within
// `timeout`; the connection is closed at once. Refused, timed out or failed: false.
bool tcp_connect_probe(std::uint32_t ipv4, std::uint16_t port, std::chrono::milliseconds timeout);

// Whether a listening socket can be bound to the IPv4 address (host byte order) and port; it
// is closed at once. SO_REUSEADDR is set as the gateway's own listener sets it (Node.js does
// on this system), so a port that only holds connections closing down counts as free, and one
// with a listener as taken.
bool tcp_listen_probe(std::uint32_t ipv4, std::uint16_t port);

}  // namespace vantrix::platform
