/*
 * Declares seven commands that detect the platform, dependencies, a free port and an existing
 * deployment, and that run silent installs and path setup. All seven share one signature: parsed
 * arguments and a shared context in, a command result out.
 */
#pragma once

#include "bridge/command.hpp"

// Detection and installation commands.
namespace vantrix::commands::install {

bridge::CommandResult detect_platform(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult check_dependency(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult check_port_available(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult is_openclaw_deployed(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult silent_install_node(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult silent_install_openclaw(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult ensure_path_env(const bridge::Args& args, bridge::Context& ctx);

}  // namespace vantrix::commands::install
