#pragma once

#include <chrono>
#include <cstdint>

namespace vantrix::platform {

inline constexpr std::uint32_t kLoopbackIpv4 = 0x7F000001;  // 127.0.0.1

// Whether a TCP connection to the IPv4 address (host byte order) and port is accepted within
// `timeout`; the connection is closed at once. Refused, timed out or failed: false.
bool tcp_connect_probe(std::uint32_t ipv4, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace vantrix::platform
