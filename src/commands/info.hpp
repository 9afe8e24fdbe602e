/*
 * Declares the commands that answer questions about folders, disks, the version and platform,
 * autostart and system resources. Each takes the call's arguments and the shared context and
 * returns either a JSON value or an error text.
 */
#pragma once

#include "bridge/command.hpp"

// Folder, disk, version, autostart and system-resource commands.
namespace vantrix::commands::info {

bridge::CommandResult greet(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_home_dir(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_install_root(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_temp_dir(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_disk_info(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult open_directory(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_app_version(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_platform_key(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult compare_versions(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_autostart(const bridge::Args& args, bridge::Context& ctx);
// Answers the requested state once the entry is written or removed.
bridge::CommandResult set_autostart(const bridge::Args& args, bridge::Context& ctx);
// Blocks for the processor sample's pause before it answers.
bridge::CommandResult get_system_resources(const bridge::Args& args, bridge::Context& ctx);

}  // namespace vantrix::commands::info
