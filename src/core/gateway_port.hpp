#pragma once

#include "platform/listeners.hpp"

#include <chrono>
#include <cstdint>

// Watching and stopping the gateway through its TCP port.
namespace vantrix::core {

inline constexpr std::chrono::milliseconds kGatewayConnectTimeout{2000};

// True when 127.0.0.1 accepts a TCP connection on read_gateway_port() within 2 seconds.
bool is_gateway_listening();

// Ends the process that owns the listening IPv4 TCP socket on `port` (any local address),
// trying the owners in table order until one is ended. True when a process was ended; every
// failure is false. The program itself is never ended.
bool kill_port_listener(platform::ListenerTable& listeners, std::uint16_t port);

}  // namespace vantrix::core
