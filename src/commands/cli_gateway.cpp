#include "commands/cli_gateway.hpp"

#include "base/loopback_http.hpp"
#include "base/path_text.hpp"
#include "bridge/events.hpp"
#include "commands/cli_text.hpp"
#include "deployment/child_output.hpp"
#include "deployment/child_process.hpp"
#include "deployment/gateway_port.hpp"
#include "deployment/gateway_process.hpp"
#include "deployment/gateway_service.hpp"
#include "deployment/home.hpp"
#include "deployment/install_root.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/locate.hpp"
#include "deployment/openclaw_config.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace vantrix::commands::cli {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kStartArgs = {"gateway", "--allow-unconfigured"};
// OpenClaw refuses `gateway stop` from a shell that is not interactive unless it is forced.
const std::vector<std::string> kStopArgs = {"gateway", "stop", "--force"};
constexpr std::string_view kOpenClaw = "openclaw";
constexpr std::string_view kReady = "Gateway 启动成功，服务运行中 ✅";
constexpr std::string_view kNoHomeText = "无法获取 HOME 目录";

// Starts, stops, restarts and port changes run one at a time in the program: each reads the
// port, the listeners and the record afresh, and none may act on a gateway another one is
// starting. Recursive, so that a restart holds it over its stop and its start.
std::recursive_mutex gateway_lifecycle_mutex;

bridge::CommandResult fail_logged(bridge::Context& ctx, std::string message) {
    bridge::emit_log(ctx.events, message);
    return std::unexpected(std::move(message));
}

void pause(const GatewayWaits& waits, std::chrono::milliseconds d) {
    if (waits.sleep) waits.sleep(d);
}

std::uint16_t configured_port(const bridge::Context& ctx) {
    return core::read_gateway_port(ctx.settings.default_gateway_port);
}

bool listening(const bridge::Context& ctx) { return core::is_gateway_listening(ctx.settings.default_gateway_port); }

// The home folder whose OpenClaw folder holds the start's record and output; none without an
// absolute home, so nothing is written relative to the working folder.
std::optional<fs::path> record_home() {
    auto home = core::home_dir();
    if (!home || home->empty() || !fs::path(*home).is_absolute()) return std::nullopt;
    return fs::path(*home);
}

// The tools folder an entry script lies in: one of the deployment's, else its nearest "tools"
// ancestor; empty when there is none (the record then holds the process id and start time alone).
fs::path tools_dir_of(const fs::path& entry, const fs::path& home) {
    if (!home.empty())
        for (const auto& tools : core::deployment_tools_dirs(home))
            if (core::lies_in(entry, tools)) return tools;
    for (auto dir = entry.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
        if (dir.filename() == core::tree::kToolsDir) return dir;
    return {};
}

// Node.js reads every path as UTF-8 text: under a home folder whose path is not, OpenClaw looks
// in another folder; a script at such a path is not found, and a node there cannot start
// itself again. Such a start is refused before anything runs, in words of its own.
std::optional<std::string> unusable_by_node(const fs::path& path, std::string_view what) {
    if (platform::is_valid_utf8(path.native())) return std::nullopt;
    return fmt::format("Gateway 启动失败: {} {} 不是有效的 UTF-8 路径，Node.js 无法使用它", what,
                       core::path_text(path));
}

// Whether the started process still runs (as that same process, when the table can tell).
bool start_alive(platform::ListenerTable& table, const core::GatewayStart& start) {
    if (platform::process_has_ended(start.pid)) return false;
    const auto now = table.describe(start.pid);
    return !now || start.start_ticks == 0 || now->start_ticks == start.start_ticks;
}

// The secrets of OpenClaw's configuration as it stands now, for masking its output.
std::vector<std::string> current_secrets(const std::optional<fs::path>& home) {
    return home ? deployment_secrets(*home) : std::vector<std::string>{};
}

// What the gateway printed last, for a failure message; OpenClaw says why it stopped there only.
// The gateway token and the API keys of the configuration are masked in it, as in onboarding.
std::string with_output(std::string message, const std::optional<fs::path>& output) {
    if (!output) return message;
    const auto secrets = current_secrets(record_home());
    const auto lines =
        core::last_output_lines(*output, 10, [&](std::string_view line) { return mask_secrets(line, secrets); });
    if (lines.empty()) return message;
    message += "\nGateway 输出的最后几行:";
    for (const auto& line : lines) message += "\n" + line;
    return message;
}

// The gateway's output goes to a fresh private file; one that cannot be made safely leaves the
// output discarded, the start goes on, and the log says so.
std::optional<platform::File> open_start_output(bridge::Context& ctx, const std::optional<fs::path>& home) {
    auto opened = home ? core::open_gateway_output(*home)
                       : std::expected<platform::File, std::string>(std::unexpect, std::string(kNoHomeText));
    if (opened) return std::move(*opened);
    bridge::emit_log(
        ctx.events,
        fmt::format("⚠️ 无法安全地打开 Gateway 输出文件，本次启动的输出将被丢弃: {}",
                    opened.error()));
    return std::nullopt;
}

std::string port_taken_text(std::uint16_t port, const std::vector<core::PortOwner>& owners) {
    if (auto other = core::foreign_owner_text(owners))
        return fmt::format("Gateway 启动失败: 端口 {} 已被其他程序占用: {}", port, *other);
    return fmt::format("Gateway 启动失败: 端口 {} 已被其他程序占用", port);
}

const core::PortOwner* first_ours(const std::vector<core::PortOwner>& owners) {
    for (const auto& o : owners)
        if (o.ours) return &o;
    return nullptr;
}

long long whole_seconds(std::chrono::milliseconds d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(500)).count();
}

// Whether the gateway answers HTTP; `spent` grows by the time the probe took, so the waits
// around it can leave that out and the start's limit stays what it says.
bool answers(std::uint16_t port, const GatewayWaits& waits, std::chrono::milliseconds& spent) {
    const auto began = std::chrono::steady_clock::now();
    const bool answered = core::loopback_http_status(port, "/", waits.answer_timeout).has_value();
    spent += std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    return answered;
}

// A pause less what a probe since the last one already took.
void pause_less(const GatewayWaits& waits, std::chrono::milliseconds d, std::chrono::milliseconds& spent) {
    pause(waits, std::max(std::chrono::milliseconds{0}, d - spent));
    spent = {};
}

// A gateway of this deployment already holds the port: the answer once it also answers HTTP
// (a gateway started a moment ago may not yet), while it keeps the port, up to the limit.
bridge::CommandResult await_running_gateway(bridge::Context& ctx, std::uint16_t port, const fs::path& owner_home,
                                            const GatewayWaits& waits) {
    std::chrono::milliseconds spent{};
    for (int n = 1;; ++n) {
        if (answers(port, waits, spent)) {
            bridge::emit_log(ctx.events, kReady);
            return bridge::Json(true);
        }
        if (n >= waits.readiness_probes) break;
        bridge::emit_log(ctx.events, fmt::format("Gateway 还未就绪，等待中... (第 {} 次检测)", n));
        pause_less(waits, waits.probe_interval, spent);
        if (!core::is_port_listening(port) || !first_ours(core::port_owners(*ctx.platform.listeners, port, owner_home)))
            return fail_logged(ctx, fmt::format("Gateway 启动失败: 端口 {} 上的 Gateway 已退出", port));
    }
    return fail_logged(ctx, fmt::format("Gateway 启动失败: 端口 {} 上的 Gateway 在 {} 秒内未应答，请检查日志或运行 "
                                        "openclaw doctor",
                                        port, whole_seconds(start_limit(waits))));
}

// What of ours still listens on `port` after an ending: the first listener of ours, "" when
// none, nothing when a listener there cannot be told apart (another user's, or gone meanwhile).
std::optional<std::string> ours_left(bridge::Context& ctx, std::uint16_t port, const std::optional<fs::path>& home) {
    if (!core::is_port_listening(port)) return std::string();
    const auto owners = core::port_owners(*ctx.platform.listeners, port, home.value_or(fs::path()));
    if (const auto* ours = first_ours(owners)) return fmt::format("PID {}", ours->pid);
    if (owners.empty() || !std::all_of(owners.begin(), owners.end(), [](const auto& o) { return o.known; }))
        return std::nullopt;
    return std::string();
}

// This deployment's installed service as the service manager sees it now.
std::optional<core::OurService> our_service(bridge::Context& ctx, const std::optional<fs::path>& home) {
    if (!home) return std::nullopt;
    return core::our_gateway_service(*ctx.platform.processes, *home);
}

std::string service_state_text(const core::ServiceState& state) {
    return fmt::format("{}/{}", state.active_state, state.sub_state);
}

// Stops this deployment's service through the service manager, when it is up; a service that
// is still up afterwards fails the stop. Answers whether it was up.
std::expected<bool, std::string> stop_our_service(bridge::Context& ctx, const std::optional<fs::path>& home,
                                                  const GatewayWaits& waits) {
    const auto service = our_service(ctx, home);
    if (!service || !service->state.up()) return false;
    bridge::emit_log(ctx.events, fmt::format("正在停止后台服务 {}...", core::kGatewayUnit));
    if (auto stopped = core::gateway_service_action(*ctx.platform.processes, "stop", waits.service_action_limit);
        !stopped)
        return std::unexpected(
            fmt::format("Gateway 停止失败: 无法停止后台服务 {}: {}", core::kGatewayUnit, stopped.error()));
    if (const auto now = core::query_gateway_service(*ctx.platform.processes); now && now->up())
        return std::unexpected(
            fmt::format("Gateway 停止失败: 后台服务 {} 仍在运行 ({})", core::kGatewayUnit, service_state_text(*now)));
    return true;
}

// After the gateway was ended: whether it comes back within the watch (a supervisor of it, such
// as a service manager with a restart delay, starts it again). What came back, for the message.
std::optional<std::string> came_back(bridge::Context& ctx, const std::optional<fs::path>& home,
                                     const GatewayWaits& waits) {
    const auto interval = std::max(waits.stop_watch_interval, std::chrono::milliseconds{1});
    const auto looks = waits.stop_watch / interval;
    for (long long n = 0; n < looks; ++n) {
        pause(waits, interval);
        const std::uint16_t port = configured_port(ctx);
        if (core::is_port_listening(port))
            if (const auto* ours =
                    first_ours(core::port_owners(*ctx.platform.listeners, port, home.value_or(fs::path()))))
                return fmt::format("端口 {} 上的 PID {}", port, ours->pid);
        if (const auto service = our_service(ctx, home); service && service->state.up())
            return fmt::format("后台服务 {} ({})", core::kGatewayUnit, service_state_text(service->state));
    }
    return std::nullopt;
}

std::string restarted_by_supervisor_text(const std::string& what) {
    return fmt::format(
        "Gateway 停止失败: Gateway 结束后又被重新启动 ({})，这通常是服务管理器（如 systemd 的 Restart= 设置）"
        "在自动重启它。请先停止并禁用该服务（例如 systemctl --user disable --now <服务名>），再停止 Gateway",
        what);
}

// The stop's success, once nothing of ours came back during the watch (when `watch` and
// something was ended).
bridge::CommandResult stopped(bridge::Context& ctx, const std::optional<fs::path>& home, const GatewayWaits& waits,
                              bool ended, bool watch, std::string_view line) {
    if (ended && watch)
        if (auto back = came_back(ctx, home, waits)) return fail_logged(ctx, restarted_by_supervisor_text(*back));
    bridge::emit_log(ctx.events, line);
    return bridge::Json(true);
}

// `gateway stop --force` of this deployment's own command line, after a gateway of ours still
// holds the port once its processes were ended (a service manager started it again, or it
// could not be ended). Forced, OpenClaw stops its installed service, or the gateway listeners
// on the configured port; only a port held by our gateway comes here, so it is that one.
// The deployment's own command line, whatever `openclawBin` names: another installation's
// would stop its own service. Its exit status alone proves nothing (a supervisor may have
// brought the gateway back): the stop succeeds only when no listener of ours remains.
bridge::CommandResult stop_through_cli(bridge::Context& ctx, std::uint16_t port, const std::optional<fs::path>& home,
                                       const GatewayWaits& waits, bool watch) {
    bridge::emit_log(ctx.events, "直接终止失败，尝试通过 CLI 停止...");
    auto out = ctx.platform.processes->run(core::build_cli_command(std::string(kOpenClaw), kStopArgs),
                                           within(waits.forced_stop_limit));
    if (!out) return std::unexpected(fmt::format("无法执行 gateway stop: {}", out.error()));
    const auto secrets = current_secrets(home);
    forward_output_masked(ctx.events, *out, secrets, core::LineTrim::both_ends);
    if (out->timed_out)
        return fail_logged(ctx,
                           fmt::format("Gateway 停止失败: openclaw gateway stop --force 在 {} 秒内未结束，已终止它",
                                       whole_seconds(waits.forced_stop_limit)));
    const auto left = ours_left(ctx, port, home);
    if (!left) return fail_logged(ctx, fmt::format("Gateway 停止失败: 端口 {} 仍在监听，无法识别占用它的进程", port));
    if (!left->empty()) {
        if (out->success())
            return fail_logged(
                ctx, fmt::format("Gateway 停止失败: 端口 {} 上仍有本部署的 Gateway 在运行 ({})", port, *left));
        const std::string joined = out->stdout_text + "\n" + out->stderr_text;
        return fail_logged(
            ctx,
            mask_secrets(fmt::format("Gateway 停止失败: {}", core::trim_blank(core::strip_ansi(joined))), secrets));
    }
    return stopped(ctx, home, waits, true, watch, out->success() ? "Gateway 已停止 ✅" : "Gateway 未在运行 ✅");
}

// Ends the recorded start when it still runs (a gateway still starting holds no port yet), and
// only when it is this deployment's OpenClaw; a record that names another process is dropped.
bool end_recorded_start(bridge::Context& ctx, const std::optional<fs::path>& home) {
    if (!home) return false;
    auto& table = *ctx.platform.listeners;
    const auto vetted = core::vet_recorded_start(table, *home);
    if (vetted.refused)
        bridge::emit_log(
            ctx.events,
            fmt::format("⚠️ 启动记录中的 {} 不是本部署的 OpenClaw，未终止它，已删除该记录",
                        *vetted.refused));
    if (!vetted.ours) return false;
    bridge::emit_log(ctx.events, fmt::format("正在终止启动中的 Gateway 进程 (PID: {})...", vetted.ours->pid));
    core::end_process_tree(table, vetted.ours->pid);
    core::forget_gateway_start(*home, vetted.ours->pid);
    return true;
}

std::string left_running_text(std::uint16_t port, const std::string& other) {
    return fmt::format("⚠️ 端口 {} 上的 {} 不是本部署的 OpenClaw，未终止它", port, other);
}

// Ends this deployment's listeners on `port`; another program there is named and left alone.
// The stop announces the ending and waits after it (`waits`); a port change does neither.
// Answers whether one of ours was ended.
bool end_our_listeners(bridge::Context& ctx, std::uint16_t port, const std::optional<fs::path>& home,
                       const GatewayWaits* waits) {
    auto& table = *ctx.platform.listeners;
    const auto owners = core::port_owners(table, port, home.value_or(fs::path()));
    bool ended = false;
    if (first_ours(owners)) {
        if (waits) bridge::emit_log(ctx.events, "正在终止 Gateway 进程...");
        for (const auto& o : owners) {
            if (!o.ours) continue;
            if (core::end_process_tree(table, o.pid)) ended = true;
            if (home) core::forget_gateway_start(*home, o.pid);
        }
        if (waits) pause(*waits, waits->after_kill);
    }
    if (auto other = core::foreign_owner_text(owners)) bridge::emit_log(ctx.events, left_running_text(port, *other));
    return ended;
}

bridge::CommandResult stop_procedure(bridge::Context& ctx, const GatewayWaits& waits, bool watch = true) {
    bridge::emit_log(ctx.events, "正在停止 OpenClaw Gateway...");
    const auto home = record_home();
    const std::uint16_t port = configured_port(ctx);
    // The service manager would start its gateway again: the service is stopped first.
    const auto service_stop = stop_our_service(ctx, home, waits);
    if (!service_stop) return fail_logged(ctx, service_stop.error());
    bool ended = *service_stop;
    if (listening(ctx)) ended = end_our_listeners(ctx, port, home, &waits) || ended;
    ended = end_recorded_start(ctx, home) || ended;
    if (!listening(ctx)) return stopped(ctx, home, waits, ended, watch, "Gateway 已停止 ✅");
    const auto owners = core::port_owners(*ctx.platform.listeners, port, home.value_or(fs::path()));
    // A gateway of ours is still there: OpenClaw's own command line is the last resort.
    if (first_ours(owners)) return stop_through_cli(ctx, port, home, waits, watch);
    // Only another program holds the port: this deployment's gateway is not running.
    const bool all_other =
        !owners.empty() && std::all_of(owners.begin(), owners.end(), [](const auto& o) { return o.known; });
    if (all_other) return stopped(ctx, home, waits, ended, watch, ended ? "Gateway 已停止 ✅" : "Gateway 未在运行 ✅");
    // A listener the process table does not show (another user's, or gone meanwhile): nothing
    // says whether it is ours, so the stop is not called a success.
    return fail_logged(ctx, fmt::format("Gateway 停止失败: 端口 {} 仍在监听，无法识别占用它的进程", port));
}

// The gateway of this deployment's service: started (or restarted) through the service
// manager unless it is up already, then awaited until it answers, for as long as the service
// stays up. No second gateway is started beside it: it would exit at once.
bridge::CommandResult start_through_service(bridge::Context& ctx, const core::OurService& service,
                                            const fs::path& owner_home, const GatewayWaits& waits,
                                            std::string_view verb) {
    auto& runner = *ctx.platform.processes;
    // A unit that still names another port (a port written by other means) would bring the
    // gateway up where nobody looks: OpenClaw writes it anew, and starts it, on the configured one.
    const std::uint16_t configured = configured_port(ctx);
    if (const auto unit_port = core::exec_port(service.unit.exec); unit_port && *unit_port != configured) {
        bridge::emit_log(ctx.events, fmt::format("后台服务 {} 的端口 {} 与配置的端口 {} 不一致", core::kGatewayUnit,
                                                 *unit_port, configured));
        if (auto moved = move_service_to_port(ctx, configured, CliLimits{}.service_install); !moved)
            return fail_logged(ctx, fmt::format("Gateway 启动失败: {}", moved.error()));
    } else if (verb == "start" && service.state.up()) {
        bridge::emit_log(ctx.events, fmt::format("Gateway 后台服务 {} 已在运行 ({})", core::kGatewayUnit,
                                                 service_state_text(service.state)));
    } else {
        bridge::emit_log(ctx.events, fmt::format("正在通过后台服务{} Gateway ({})...",
                                                 verb == "restart" ? "重启" : "启动", core::kGatewayUnit));
        // The cause may carry the journal's lines: the configuration's secrets are masked in it.
        if (auto done = core::gateway_service_action(runner, verb, waits.service_action_limit); !done)
            return fail_logged(
                ctx, mask_secrets(fmt::format("Gateway 启动失败: 无法{}后台服务 {}: {}",
                                              verb == "restart" ? "重启" : "启动", core::kGatewayUnit, done.error()),
                                  current_secrets(record_home())));
    }
    std::chrono::milliseconds spent{};
    for (int n = 1;; ++n) {
        pause_less(waits, n == 1 ? waits.first_probe_delay : waits.probe_interval, spent);
        const std::uint16_t port = configured_port(ctx);
        if (core::is_port_listening(port)) {
            const auto owners = core::port_owners(*ctx.platform.listeners, port, owner_home);
            if (first_ours(owners) && answers(port, waits, spent)) {
                bridge::emit_log(ctx.events, kReady);
                return bridge::Json(true);
            }
            if (!first_ours(owners) && core::foreign_owner_text(owners))
                return fail_logged(ctx, port_taken_text(port, owners));
        }
        const auto now = core::query_gateway_service(runner);
        if (!now)
            return fail_logged(ctx, fmt::format("Gateway 启动失败: 后台服务 {} 的状态无法查询，请运行 journalctl "
                                                "--user -u {} 查看原因",
                                                core::kGatewayUnit, core::kGatewayUnit));
        if (!now->up())
            return fail_logged(
                ctx, mask_secrets(fmt::format("Gateway 启动失败: {}", core::service_failure_text(runner, *now)),
                                  current_secrets(record_home())));
        if (n >= waits.readiness_probes) break;
        bridge::emit_log(ctx.events, fmt::format("Gateway 还未就绪，等待中... (第 {} 次检测)", n));
    }
    // The service manager keeps it; it may still come up, and the dashboard's poll will see it.
    return fail_logged(ctx, fmt::format("Gateway 启动失败: 后台服务 {} 在 {} 秒内未应答，请检查日志或运行 openclaw "
                                        "doctor",
                                        core::kGatewayUnit, whole_seconds(start_limit(waits))));
}

bridge::CommandResult start_procedure(bridge::Context& ctx, const std::string& program, const GatewayWaits& waits) {
    bridge::emit_log(ctx.events, "正在启动 OpenClaw Gateway...");
    auto& table = *ctx.platform.listeners;
    const auto home = record_home();
    const fs::path owner_home = home.value_or(fs::path());
    if (auto refused = unusable_by_node(owner_home, "主目录")) return fail_logged(ctx, std::move(*refused));
    if (const auto service = our_service(ctx, home))
        return start_through_service(ctx, *service, owner_home, waits, "start");
    bridge::emit_log(ctx.events, "正在直接启动 Gateway 进程...");

    // A gateway of this deployment that already listens is the answer; another program on the
    // port would make the new gateway exit at once ("port in use"), so that is said now.
    if (const auto port = configured_port(ctx); core::is_port_listening(port)) {
        const auto owners = core::port_owners(table, port, owner_home);
        if (const auto* ours = first_ours(owners)) {
            bridge::emit_log(ctx.events, fmt::format("Gateway 已在运行 (PID: {})", ours->pid));
            return await_running_gateway(ctx, port, owner_home, waits);
        }
        return fail_logged(ctx, port_taken_text(port, owners));
    }

    auto output_file = open_start_output(ctx, home);
    const auto output = output_file ? std::optional<fs::path>(core::gateway_output_file(*home)) : std::nullopt;
    const platform::File* output_target = output_file ? &*output_file : nullptr;
    std::uint32_t pid = 0;
    core::GatewayStart start;
    if (auto found = core::locate_openclaw()) {
        start.exe = core::resolved(found->node);
        start.entry_script = found->entry_script;
        start.tools_dir = tools_dir_of(found->entry_script, owner_home);
        for (const auto& [path, what] :
             {std::pair{&start.exe, "Node.js 程序"}, std::pair{&start.entry_script, "OpenClaw 程序"}})
            if (auto refused = unusable_by_node(*path, what)) return fail_logged(ctx, std::move(*refused));
        auto started = core::spawn_detached_node(*ctx.platform.processes, found->node, found->entry_script, kStartArgs,
                                                 output_target);
        if (!started) return fail_logged(ctx, fmt::format("直接启动 Gateway 失败: {}", started.error()));
        pid = *started;
        bridge::emit_log(ctx.events, fmt::format("Gateway 进程已在后台启动 (PID: {})，等待就绪...", pid));
    } else {
        bridge::emit_log(ctx.events, "未找到 openclaw 部署，尝试通过 PATH 启动...");
        // A new session with standard input on the null device and the output in the start's
        // file; nobody waits for it.
        const auto cmd = core::build_cli_command(program, kStartArgs);
        auto started = output_target ? ctx.platform.processes->start_detached_to(cmd, *output_target)
                                     : ctx.platform.processes->start_detached(cmd);
        if (!started) return fail_logged(ctx, fmt::format("直接启动 Gateway 失败: {}", started.error()));
        pid = *started;
        bridge::emit_log(ctx.events, "Gateway 进程已在后台启动，等待就绪...");
    }
    // The child has its own copy; the file stays bounded while this program runs.
    output_file.reset();
    if (output) core::keep_gateway_output_bounded(*output);
    start.pid = pid;
    if (auto details = table.describe(pid)) start.start_ticks = details->start_ticks;
    if (home) core::record_gateway_start(*home, start);

    // Waits while the process lives, up to the limit; a process that has ended will never
    // listen, so that is the answer at once, with what it printed.
    std::chrono::milliseconds spent{};
    for (int n = 1;; ++n) {
        pause_less(waits, n == 1 ? waits.first_probe_delay : waits.probe_interval, spent);
        const bool alive = start_alive(table, start);
        const std::uint16_t port = configured_port(ctx);
        // A gateway of ours that holds the port but does not answer yet is still starting,
        // even when it already runs under another process id (OpenClaw restarts itself).
        bool ours_listening = false;
        if (core::is_port_listening(port)) {
            // The process started here, and its children, are ours whatever their command line.
            const auto owners = core::port_owners(table, port, owner_home, &start);
            ours_listening = first_ours(owners) != nullptr;
            if (ours_listening && answers(port, waits, spent)) {
                bridge::emit_log(ctx.events, kReady);
                return bridge::Json(true);
            }
            if (!ours_listening && !alive) {
                if (home) core::forget_gateway_start(*home, pid);
                return fail_logged(ctx, with_output(port_taken_text(port, owners), output));
            }
        }
        if (!alive && !ours_listening) {
            if (home) core::forget_gateway_start(*home, pid);
            return fail_logged(ctx,
                               with_output(fmt::format("Gateway 启动失败: Gateway 进程已退出 (PID: {})", pid), output));
        }
        if (n >= waits.readiness_probes) break;
        bridge::emit_log(ctx.events, fmt::format("Gateway 还未就绪，等待中... (第 {} 次检测)", n));
    }
    // Nothing may come up later on its own: the started process and its children are ended.
    core::end_process_tree(table, pid);
    if (home) core::forget_gateway_start(*home, pid);
    return fail_logged(ctx, with_output(fmt::format("Gateway 启动失败: 等待 {} 秒后服务仍未就绪，已终止启动的 Gateway "
                                                    "进程 (PID: {})，请检查日志或运行 openclaw doctor",
                                                    whole_seconds(start_limit(waits)), pid),
                                        output));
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

std::chrono::milliseconds start_limit(const GatewayWaits& waits) {
    return waits.first_probe_delay + waits.probe_interval * std::max(0, waits.readiness_probes - 1);
}

std::string openclaw_program(const bridge::Args& args) {
    return args.opt_text("openclawBin").value_or(std::string(kOpenClaw));
}

std::unique_lock<std::recursive_mutex> gateway_lifecycle_lock() {
    return std::unique_lock<std::recursive_mutex>(gateway_lifecycle_mutex);
}

bool deployment_gateway_listens(bridge::Context& ctx, std::uint16_t port, std::string& other, std::uint32_t* pid) {
    const auto home = record_home();
    const auto owners = core::port_owners(*ctx.platform.listeners, port, home.value_or(fs::path()));
    if (const auto* ours = first_ours(owners); home && ours) {
        if (pid) *pid = ours->pid;
        return true;
    }
    other = core::foreign_owner_text(owners).value_or("");
    return false;
}

bridge::CommandResult stop_gateway_with(bridge::Context& ctx, const std::string&, const GatewayWaits& waits) {
    const auto lock = gateway_lifecycle_lock();
    return stop_procedure(ctx, waits);
}

bridge::CommandResult start_gateway_with(bridge::Context& ctx, const std::string& program, const GatewayWaits& waits) {
    const auto lock = gateway_lifecycle_lock();
    return start_procedure(ctx, program, waits);
}

bridge::CommandResult restart_gateway_with(bridge::Context& ctx, const std::string& program,
                                           const GatewayWaits& waits) {
    const auto lock = gateway_lifecycle_lock();
    bridge::emit_log(ctx.events, "正在重启 OpenClaw Gateway...");
    const auto home = record_home();
    if (const auto service = our_service(ctx, home))
        return start_through_service(ctx, *service, home.value_or(fs::path()), waits, "restart");
    // The stop's outcome does not decide: the start judges the port by itself, and a gateway a
    // supervisor brought back is this deployment's running gateway then.
    (void)stop_procedure(ctx, waits, false);
    pause(waits, waits.restart_pause);
    return start_procedure(ctx, program, waits);
}

bool stop_gateway_for_port_change(bridge::Context& ctx, std::uint16_t current, std::uint16_t next) {
    const auto lock = gateway_lifecycle_lock();
    if (current == next) return false;
    const auto home = record_home();
    bool ended = false;
    if (const auto service = our_service(ctx, home); service && service->state.up()) {
        if (auto done = core::gateway_service_action(*ctx.platform.processes, "stop"); done)
            ended = true;
        else
            bridge::emit_log(ctx.events,
                             fmt::format("⚠️ 无法停止后台服务 {}: {}", core::kGatewayUnit, done.error()));
    }
    if (core::is_port_listening(current)) ended = end_our_listeners(ctx, current, home, nullptr) || ended;
    return end_recorded_start(ctx, home) || ended;
}

std::expected<void, std::string> move_service_to_port(bridge::Context& ctx, std::uint16_t port,
                                                      std::chrono::milliseconds limit) {
    const auto lock = gateway_lifecycle_lock();
    const auto home = record_home();
    if (!our_service(ctx, home)) return {};
    bridge::emit_log(ctx.events, fmt::format("正在更新后台服务 {} 的端口为 {}...", core::kGatewayUnit, port));
    // `gateway install --force` enables the unit: the user's choice of login start is put back.
    const core::LoginStartKept login(*ctx.platform.processes, *home, bridge::log_to(ctx.events));
    // The deployment's own command line: another installation's would write its own unit.
    auto out = ctx.platform.processes->run(
        core::build_cli_command(std::string(kOpenClaw),
                                {"gateway", "install", "--force", "--port", std::to_string(port), "--runtime", "node"}),
        within(limit));
    if (!out)
        return std::unexpected(fmt::format("更新后台服务失败: 无法执行 openclaw gateway install: {}", out.error()));
    const auto secrets = current_secrets(home);
    forward_output_masked(ctx.events, *out, secrets);
    if (out->timed_out)
        return std::unexpected(fmt::format("更新后台服务失败: {}", cli_timed_out_text("gateway install", limit)));
    if (!out->success())
        return std::unexpected(
            mask_secrets(fmt::format("更新后台服务失败: {}",
                                     core::trim_blank(core::strip_ansi(out->stderr_text + "\n" + out->stdout_text))),
                         secrets));
    // What OpenClaw wrote is what the service manager must now run.
    const auto unit = core::read_gateway_unit(*home);
    if (!unit || !unit->ours || core::exec_port(unit->exec) != port)
        return std::unexpected(
            fmt::format("更新后台服务失败: {} 中的端口未更新为 {}", core::gateway_unit_file(*home).string(), port));
    return {};
}

bool deployment_service_installed(bridge::Context& ctx) { return our_service(ctx, record_home()).has_value(); }

}  // namespace vantrix::commands::cli
