#pragma once

namespace vantrix::platform {

// The operating-system facilities a command may reach (process runner, listener table,
// registry, system information, ...). Tests hand in fakes.
struct Facilities {};

} // namespace vantrix::platform
