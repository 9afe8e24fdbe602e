#pragma once

#include "platform/listeners.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Watching and stopping the gateway through its TCP port.
namespace vantrix::core {

inline constexpr std::chrono::milliseconds kGatewayConnectTimeout{2000};

// True when 127.0.0.1 accepts a TCP connection on read_gateway_port(default_port), read at
// this moment, within 2 seconds.
bool is_gateway_listening(std::uint16_t default_port);

// True when 127.0.0.1 accepts a TCP connection on `port` within 2 seconds.
bool is_port_listening(std::uint16_t port);

// Ends the processes that listen on `port` (IPv4 or IPv6, any local address) and are this deployment's
// OpenClaw (gateway_process.hpp), with their children; another program is left running.
struct PortStop {
    std::vector<std::uint32_t> ended;          // the listeners that were ended
    std::vector<std::uint32_t> failed;         // ours, but they could not be ended
    std::optional<std::string> other_program;  // "<command line> (PID n)" of one left running
};
PortStop stop_deployment_listeners(platform::ListenerTable& listeners, std::uint16_t port,
                                   const std::filesystem::path& home);

}  // namespace vantrix::core
