#include "commands/event_report.hpp"

namespace vantrix::commands::event_report {

bridge::CommandResult send_event_report(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("send_event_report"); }
bridge::CommandResult generate_vxid(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("generate_vxid"); }
bridge::CommandResult get_device_id(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_device_id"); }
bridge::CommandResult get_cached_vxid(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_cached_vxid"); }
bridge::CommandResult get_union_id_cmd(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_union_id_cmd"); }

} // namespace vantrix::commands::event_report
