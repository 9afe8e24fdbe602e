#pragma once

#include "bridge/command.hpp"

// Self-update download and hand-over to the installer.
namespace vantrix::commands::upgrade {

bridge::CommandResult download_update(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult install_update(const bridge::Args& args, bridge::Context& ctx);

} // namespace vantrix::commands::upgrade
