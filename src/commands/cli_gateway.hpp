#pragma once

#include "bridge/command.hpp"
#include "bridge/context.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Starting, stopping and restarting the gateway. The program keeps no handle on it: it finds
// the gateway through its port on 127.0.0.1, read afresh from OpenClaw's configuration.
namespace vantrix::commands::cli {

// The waits of the gateway commands. The commands use default_gateway_waits(); tests pass
// short ones and a sleep of their own so that nothing waits for real.
struct GatewayWaits {
    // Readiness of a start: a wait before the first probe, then one before each further probe.
    // The newer OpenClaw takes 13 to 31 s until it accepts connections, so the probes cover
    // about 40 s.
    std::chrono::milliseconds first_probe_delay{2000};
    std::chrono::milliseconds probe_interval{3000};
    int readiness_probes = 13;
    // After ending the port's listener, before looking again.
    std::chrono::milliseconds after_kill{1000};
    // Between the stop and the start of a restart.
    std::chrono::milliseconds restart_pause{1000};
    std::function<void(std::chrono::milliseconds)> sleep;
};

const GatewayWaits& default_gateway_waits();

// The program that runs OpenClaw's command line: `openclawBin` when given, else "openclaw"
// (which build_cli_command runs as the located deployment).
std::string openclaw_program(const bridge::Args& args);

bridge::CommandResult stop_gateway_with(bridge::Context& ctx, const std::string& program, const GatewayWaits& waits);
bridge::CommandResult start_gateway_with(bridge::Context& ctx, const std::string& program, const GatewayWaits& waits);
bridge::CommandResult restart_gateway_with(bridge::Context& ctx, const std::string& program, const GatewayWaits& waits);

// Before the gateway port changes from `current` to `next`: a gateway that listens on the
// current port would stay there (OpenClaw does not move a running gateway to a new port), so
// its process is ended first. Answers whether a process was ended.
bool stop_gateway_for_port_change(bridge::Context& ctx, std::uint16_t current, std::uint16_t next);

}  // namespace vantrix::commands::cli
