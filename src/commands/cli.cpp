#include "commands/cli.hpp"

namespace vantrix::commands::cli {

bridge::CommandResult get_gateway_token(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_gateway_token"); }
bridge::CommandResult update_gateway_port(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("update_gateway_port"); }
bridge::CommandResult get_config_gateway_port(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_config_gateway_port"); }
bridge::CommandResult is_ai_auth_configured(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("is_ai_auth_configured"); }
bridge::CommandResult get_configured_model(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_configured_model"); }
bridge::CommandResult check_gateway_status(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("check_gateway_status"); }
bridge::CommandResult open_dashboard(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("open_dashboard"); }
bridge::CommandResult run_onboard(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("run_onboard"); }
bridge::CommandResult run_doctor(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("run_doctor"); }
bridge::CommandResult get_openclaw_version(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("get_openclaw_version"); }
bridge::CommandResult start_gateway(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("start_gateway"); }
bridge::CommandResult stop_gateway(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("stop_gateway"); }
bridge::CommandResult restart_gateway(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("restart_gateway"); }
bridge::CommandResult run_install_script(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("run_install_script"); }

} // namespace vantrix::commands::cli
