#include "commands/install.hpp"

namespace vantrix::commands::install {

bridge::CommandResult detect_platform(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("detect_platform"); }
bridge::CommandResult check_dependency(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("check_dependency"); }
bridge::CommandResult check_port_available(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("check_port_available"); }
bridge::CommandResult is_openclaw_deployed(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("is_openclaw_deployed"); }
bridge::CommandResult silent_install_node(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("silent_install_node"); }
bridge::CommandResult silent_install_openclaw(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("silent_install_openclaw"); }
bridge::CommandResult ensure_path_env(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("ensure_path_env"); }

} // namespace vantrix::commands::install
