#include "commands/cli_gateway.hpp"

#include "bridge/events.hpp"
#include "core/child_output.hpp"
#include "core/child_process.hpp"
#include "core/gateway_port.hpp"
#include "core/locate.hpp"
#include "platform/tcp_probe.hpp"

#include <fmt/format.h>
#include <thread>

namespace vantrix::commands::cli {
namespace {

const std::vector<std::string> kStartArgs = {"gateway", "--allow-unconfigured"};
const std::vector<std::string> kStopArgs = {"gateway", "stop"};
constexpr std::string_view kOpenClaw = "openclaw";

bridge::CommandResult fail_logged(bridge::Context& ctx, std::string message) {
    bridge::emit_log(ctx.events, message);
    return std::unexpected(std::move(message));
}

void pause(const GatewayWaits& waits, std::chrono::milliseconds d) {
    if (waits.sleep) waits.sleep(d);
}

// `gateway stop` of OpenClaw's command line, after ending the port's listener did not free it.
bridge::CommandResult stop_through_cli(bridge::Context& ctx, const std::string& program) {
    bridge::emit_log(ctx.events, "直接终止失败，尝试通过 CLI 停止...");
    auto out = ctx.platform.processes->run(core::build_cli_command(program, kStopArgs));
    if (!out) return std::unexpected(fmt::format("无法执行 gateway stop: {}", out.error()));
    core::forward_child_output(ctx.events, *out, core::LineTrim::both_ends);
    if (out->success()) {
        bridge::emit_log(ctx.events, "Gateway 已停止 ✅");
        return bridge::Json(true);
    }
    if (core::is_gateway_listening()) {
        const std::string joined = out->stdout_text + "\n" + out->stderr_text;
        return fail_logged(ctx, fmt::format("Gateway 停止失败: {}", core::trim_blank(core::strip_ansi(joined))));
    }
    bridge::emit_log(ctx.events, "Gateway 未在运行 ✅");
    return bridge::Json(true);
}

}  // namespace

const GatewayWaits& default_gateway_waits() {
    static const GatewayWaits waits = [] {
        GatewayWaits w;
        w.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        return w;
    }();
    return waits;
}

std::string openclaw_program(const bridge::Args& args) {
    return args.opt_text("openclawBin").value_or(std::string(kOpenClaw));
}

bridge::CommandResult stop_gateway_with(bridge::Context& ctx, const std::string& program, const GatewayWaits& waits) {
    bridge::emit_log(ctx.events, "正在停止 OpenClaw Gateway...");
    const std::uint16_t port = core::read_gateway_port();
    if (core::is_gateway_listening()) {
        bridge::emit_log(ctx.events, "正在终止 Gateway 进程...");
        core::kill_port_listener(*ctx.platform.listeners, port);
        pause(waits, waits.after_kill);
    }
    if (!core::is_gateway_listening()) {
        bridge::emit_log(ctx.events, "Gateway 已停止 ✅");
        return bridge::Json(true);
    }
    return stop_through_cli(ctx, program);
}

bridge::CommandResult start_gateway_with(bridge::Context& ctx, const std::string& program, const GatewayWaits& waits) {
    bridge::emit_log(ctx.events, "正在启动 OpenClaw Gateway...");
    bridge::emit_log(ctx.events, "正在直接启动 Gateway 进程...");
    if (auto found = core::locate_openclaw()) {
        auto pid = core::spawn_detached_node(*ctx.platform.processes, found->node, found->entry_script, kStartArgs);
        if (!pid) return fail_logged(ctx, fmt::format("直接启动 Gateway 失败: {}", pid.error()));
        bridge::emit_log(ctx.events, fmt::format("Gateway 进程已在后台启动 (PID: {})，等待就绪...", *pid));
    } else {
        bridge::emit_log(ctx.events, "未找到 openclaw 部署，尝试通过 PATH 启动...");
        // A new session with every standard stream on the null device; nobody waits for it.
        auto pid = ctx.platform.processes->start_detached(core::build_cli_command(program, kStartArgs));
        if (!pid) return fail_logged(ctx, fmt::format("直接启动 Gateway 失败: {}", pid.error()));
        bridge::emit_log(ctx.events, "Gateway 进程已在后台启动，等待就绪...");
    }
    for (int n = 1; n <= waits.readiness_probes; ++n) {
        pause(waits, n == 1 ? waits.first_probe_delay : waits.probe_interval);
        if (core::is_gateway_listening()) {
            bridge::emit_log(ctx.events, "Gateway 启动成功，服务运行中 ✅");
            return bridge::Json(true);
        }
        if (n < waits.readiness_probes)
            bridge::emit_log(ctx.events, fmt::format("Gateway 还未就绪，等待中... (第 {} 次检测)", n));
    }
    return fail_logged(ctx, "Gateway 启动失败: 服务无法正常运行，请检查日志或运行 openclaw doctor");
}

bridge::CommandResult restart_gateway_with(bridge::Context& ctx, const std::string& program,
                                           const GatewayWaits& waits) {
    bridge::emit_log(ctx.events, "正在重启 OpenClaw Gateway...");
    // The stop's outcome does not decide: the start judges the port by itself.
    (void)stop_gateway_with(ctx, program, waits);
    pause(waits, waits.restart_pause);
    return start_gateway_with(ctx, program, waits);
}

bool stop_gateway_for_port_change(bridge::Context& ctx, std::uint16_t current, std::uint16_t next) {
    if (current == next) return false;
    if (!platform::tcp_connect_probe(platform::kLoopbackIpv4, current, core::kGatewayConnectTimeout)) return false;
    return core::kill_port_listener(*ctx.platform.listeners, current);
}

}  // namespace vantrix::commands::cli
