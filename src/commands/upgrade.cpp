#include "commands/upgrade.hpp"

namespace vantrix::commands::upgrade {

bridge::CommandResult download_update(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("download_update"); }
bridge::CommandResult install_update(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("install_update"); }

} // namespace vantrix::commands::upgrade
