#pragma once

#include "bridge/command.hpp"
#include "commands/cli_text.hpp"

#include <chrono>
#include <string>

// Gateway control and OpenClaw's configuration commands.
namespace vantrix::commands::cli {

bridge::CommandResult get_gateway_token(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult update_gateway_port(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_config_gateway_port(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult is_ai_auth_configured(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_configured_model(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult check_gateway_status(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult open_dashboard(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult run_onboard(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult run_doctor(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_openclaw_version(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult start_gateway(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult stop_gateway(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult restart_gateway(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult run_install_script(const bridge::Args& args, bridge::Context& ctx);

// How often the health check says that `openclaw doctor` still runs: the user who watches the
// health step never waits more than 15 s without a line, also on a busy machine.
inline constexpr std::chrono::milliseconds kDoctorHeartbeat{10'000};

// run_doctor and get_openclaw_version with `program` as the command line and the limits given
// (the commands pass the defaults). A run that passes its limit fails with cli_timed_out_text.
// While OpenClaw's health check runs, a line every `heartbeat` says so and for how long.
bridge::CommandResult run_doctor_with(bridge::Context& ctx, const std::string& program, const CliLimits& limits,
                                      std::chrono::milliseconds heartbeat = kDoctorHeartbeat);
bridge::CommandResult openclaw_version_with(bridge::Context& ctx, const std::string& program, const CliLimits& limits);

}  // namespace vantrix::commands::cli
