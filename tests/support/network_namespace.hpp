#pragma once

#include <string>

namespace vantrix::test {

// Runs `test` of this executable again in a network namespace of its own (`unshare -n`, inside
// a user namespace of its own when not root), with the environment variable `flag` set so that
// the case does its work there, and passes when that run ran the case and it passed. For a case
// that must hold fixed ports: another copy of it running at the same time (the sanitizer
// build's, another checkout's) holds them in its own namespace. The case is named DISABLED_…
// so that it runs only this way, and calls bring_up_loopback() first.
void run_in_network_namespace(const std::string& test, const std::string& flag);

// Brings up the loopback interface of the process's network namespace (a new one has it down,
// without 127.0.0.1); false, with the cause in the test's output, when that fails.
bool bring_up_loopback();

}  // namespace vantrix::test
