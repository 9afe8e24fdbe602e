#pragma once

#include "bridge/command.hpp"

// Removal of an earlier deployment.
namespace vantrix::commands::cleanup {

bridge::CommandResult cleanup_openclaw(const bridge::Args& args, bridge::Context& ctx);

}  // namespace vantrix::commands::cleanup
