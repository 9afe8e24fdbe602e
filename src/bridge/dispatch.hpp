#pragma once

#include "bridge/args.hpp"
#include "bridge/context.hpp"
#include "bridge/responder.hpp"

#include <span>
#include <string>

namespace vantrix::bridge {

// One call from the page.
struct Invocation {
    std::string command;
    Payload payload;
    Responder responder;
};

// Answers false, leaving the invocation untouched, when the name is not in the table.
// Otherwise takes the invocation: synchronous commands are answered before this returns,
// asynchronous ones by a task of their own on the runtime.
bool dispatch_command(Invocation& call, Context& ctx);

struct CommandSpec;
// The same over another table; tests use it with bodies of their own.
bool dispatch_command(Invocation& call, Context& ctx, std::span<const CommandSpec> table);

// The shell's entry: dispatches, or rejects an unknown name with "Command {} not found".
void handle_call(Invocation call, Context& ctx);

}  // namespace vantrix::bridge
