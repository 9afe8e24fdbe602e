#include "commands/cleanup.hpp"

namespace vantrix::commands::cleanup {

bridge::CommandResult cleanup_openclaw(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("cleanup_openclaw"); }

} // namespace vantrix::commands::cleanup
