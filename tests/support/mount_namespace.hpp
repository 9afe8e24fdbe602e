#pragma once

#include <string>

namespace vantrix::test {

// Runs `test` of this executable again in a mount namespace of its own (`unshare -m`, private
// propagation), with the environment variable `flag` set so that the case does its work there,
// and passes when that run ran the case and it passed. The case is named DISABLED_… so that it
// runs only this way.
void run_in_mount_namespace(const std::string& test, const std::string& flag);

}  // namespace vantrix::test
