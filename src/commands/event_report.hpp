#pragma once

#include "bridge/command.hpp"

// Device identifier, union id and the usage report.
namespace vantrix::commands::event_report {

bridge::CommandResult send_event_report(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult generate_vxid(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_device_id(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_cached_vxid(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_union_id_cmd(const bridge::Args& args, bridge::Context& ctx);

} // namespace vantrix::commands::event_report
