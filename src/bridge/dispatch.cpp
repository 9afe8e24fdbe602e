#include "bridge/dispatch.hpp"

#include "base/secret_mask.hpp"
#include "bridge/command_table.hpp"

#include <fmt/format.h>
#include <exception>

namespace vantrix::bridge {
namespace {

CommandResult run_command(const CommandSpec& spec, const Payload& payload, Context& ctx) {
    auto args = decode_args(spec.name, spec.args, payload);
    if (!args) return std::unexpected(std::move(args.error()));
    try {
        return spec.handler(*args, ctx);
    } catch (const std::exception& e) {
        // A body that throws still answers, so the page's call never hangs.
        return std::unexpected(fmt::format("命令 {} 执行异常: {}", spec.name, e.what()));
    }
}

// Every error text passes the masking rule's places on its way out, as every log line does;
// answers are left as they are (some carry a key or a token on purpose).
CommandResult run_body(const CommandSpec& spec, const Payload& payload, Context& ctx) {
    auto result = run_command(spec, payload, ctx);
    if (!result) return std::unexpected(core::mask_text(result.error()));
    return result;
}

}  // namespace

bool dispatch_command(Invocation& call, Context& ctx) { return dispatch_command(call, ctx, command_table()); }

bool dispatch_command(Invocation& call, Context& ctx, std::span<const CommandSpec> table) {
    const CommandSpec* spec = find_command(call.command, table);
    if (!spec) return false;
    if (spec->mode == Mode::sync) {
        auto result = run_body(*spec, call.payload, ctx);
        call.responder.answer(std::move(result));
        return true;
    }
    ctx.runtime.spawn([spec, &ctx, task = std::make_shared<Invocation>(std::move(call))] {
        task->responder.answer(run_body(*spec, task->payload, ctx));
    });
    return true;
}

void handle_call(Invocation call, Context& ctx) {
    if (!dispatch_command(call, ctx)) call.responder.reject(fmt::format("Command {} not found", call.command));
}

}  // namespace vantrix::bridge
