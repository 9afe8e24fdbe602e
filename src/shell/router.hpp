#pragma once

#include "bridge/context.hpp"
#include "bridge/dispatch.hpp"
#include "shell/operations.hpp"

namespace vantrix::shell {

// Hands one call of a trusted page on: "plugin:" names to the shell's operations, every
// other name to the command bridge. A name neither knows is rejected "Command {} not found".
void route_call(bridge::Invocation call, bridge::Context& ctx, OperationEnv& ops);

// What an untrusted sender gets for any name: the same answer as for an unknown one.
void refuse_call(bridge::Invocation call);

}  // namespace vantrix::shell
