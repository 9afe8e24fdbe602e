/*
 * Sends "plugin:" calls to the shell's operations and every other call to the command bridge,
 * rejecting a plugin name the operations do not handle.
 */
#include "shell/router.hpp"

#include <fmt/format.h>

namespace vantrix::shell {

void route_call(bridge::Invocation call, bridge::Context& ctx, OperationEnv& ops) {
    if (call.command.starts_with("plugin:")) {
        // A payload that is not JSON, such as bytes, reaches the operations as an empty object.
        static const bridge::Json kNoArgs = bridge::Json::object();
        const auto* json = std::get_if<bridge::Json>(&call.payload);
        if (!handle_shell_operation(call.command, json ? *json : kNoArgs, ops, call.responder))
            refuse_call(std::move(call));
        return;
    }
    bridge::handle_call(std::move(call), ctx);
}

void refuse_call(bridge::Invocation call) { call.responder.reject(fmt::format("Command {} not found", call.command)); }

}  // namespace vantrix::shell
