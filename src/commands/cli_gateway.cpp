#include "commands/cli_gateway.hpp"

#include "base/heartbeat.hpp"
#include "base/loopback_http.hpp"
#include "base/path_text.hpp"
#include "bridge/events.hpp"
#include "commands/cleanup.hpp"
#include "commands/cli_text.hpp"
#include "deployment/child_output.hpp"
#include "deployment/child_process.hpp"
#include "deployment/gateway_owner.hpp"
#include "deployment/gateway_port.hpp"
#include "deployment/gateway_process.hpp"
#include "deployment/gateway_service.hpp"
#include "deployment/home.hpp"
#include "deployment/install_root.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/locate.hpp"
#include "deployment/openclaw_config.hpp"

#include <fmt/format.h>
#include <unistd.h>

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
// A long wait says every this often what it waits for and how long it has waited.
constexpr std::chrono::milliseconds kHeartbeatInterval{10000};
// The trial run that tells whether the user manager gives the gateway a scope of its own.
constexpr std::chrono::milliseconds kScopeTrialLimit{5000};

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
    bridge::emit_log(ctx.events,
                     fmt::format("⚠️ 无法安全地打开 Gateway 输出文件，本次启动的输出将被丢弃: {}", opened.error()));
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

using Clock = std::chrono::steady_clock;

// What the stop's questions to the service manager may still take: at most `limit`, at most
// what is left of the budget, and never less than a second (a question needs one to be asked).
class ServiceBudget {
public:
    explicit ServiceBudget(std::chrono::milliseconds total) : until_(Clock::now() + total) {}
    std::chrono::milliseconds operator()(std::chrono::milliseconds limit) const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - Clock::now());
        return std::clamp(left, std::chrono::milliseconds{1000}, std::max(limit, std::chrono::milliseconds{1000}));
    }

private:
    Clock::time_point until_;
};

std::string silent_manager_text(const std::string& what) {
    return fmt::format("Gateway 停止失败: 后台服务 {} 的服务管理器未应答 ({})，无法确认 Gateway 已停止",
                       core::kGatewayUnit, what);
}

// Stops this deployment's service through the service manager; a service that is still up
// afterwards fails the stop.
std::expected<void, std::string> stop_our_service(bridge::Context& ctx, const ServiceBudget& budget,
                                                  const GatewayWaits& waits) {
    bridge::emit_log(ctx.events, fmt::format("正在停止后台服务 {}...", core::kGatewayUnit));
    if (auto stopped =
            core::gateway_service_action(*ctx.platform.processes, "stop", budget(waits.service_action_limit));
        !stopped)
        return std::unexpected(
            fmt::format("Gateway 停止失败: 无法停止后台服务 {}: {}", core::kGatewayUnit, stopped.error()));
    if (const auto now = core::query_gateway_service(*ctx.platform.processes, budget(waits.service_query_limit));
        now && now->up())
        return std::unexpected(
            fmt::format("Gateway 停止失败: 后台服务 {} 仍在运行 ({})", core::kGatewayUnit, service_state_text(*now)));
    return {};
}

// A process as it is now: its id and when it began, so an id handed out again is not it.
struct ProcessId {
    std::uint32_t pid = 0;
    std::uint64_t start_ticks = 0;
    bool operator==(const ProcessId&) const = default;
};

std::optional<ProcessId> process_id(platform::ListenerTable& table, std::uint32_t pid) {
    const auto details = table.describe(pid);
    if (!details) return std::nullopt;
    return ProcessId{pid, details->start_ticks};
}

// Whether the process is still the one `id` names.
bool still_runs(platform::ListenerTable& table, const ProcessId& id) {
    if (platform::process_has_ended(id.pid)) return false;
    const auto now = process_id(table, id.pid);
    return !now || id.start_ticks == 0 || now->start_ticks == id.start_ticks;
}

// What may bring a gateway of ours back once it is ended, read before it is ended.
struct Supervisor {
    enum class Kind { none, other_unit, silent_manager, process } kind = Kind::none;
    std::string unit;     // other_unit: the service unit it runs in
    ProcessId process{};  // process: the process that started it
    std::string label;    // process: its command line
};

// The survey's answer for one process, in the stop's terms.
Supervisor supervisor_of(const core::SurveyedProcess& p) {
    switch (p.comeback) {
        case core::Comeback::other_unit: return {Supervisor::Kind::other_unit, p.comeback_unit, {}, {}};
        case core::Comeback::unknown: return {Supervisor::Kind::silent_manager, p.comeback_unit, {}, {}};
        case core::Comeback::parent:
            return {Supervisor::Kind::process, {}, {p.comeback_pid, p.comeback_ticks}, p.comeback_label};
        case core::Comeback::our_unit:
        case core::Comeback::nobody: break;
    }
    return {};
}

std::string supervisor_text(const Supervisor& s) {
    return s.label.empty() ? fmt::format("PID {}", s.process.pid) : fmt::format("{} (PID {})", s.label, s.process.pid);
}

std::string other_unit_text(std::uint32_t pid, const std::string& unit) {
    return fmt::format(
        "Gateway 停止失败: Gateway (PID {}) 运行在服务 {} "
        "中，结束它后服务管理器会重新启动它，未终止它。请先停止并禁用该服务"
        "（systemctl --user disable --now {}），再停止 Gateway",
        pid, unit, unit);
}

std::string restarted_by_supervisor_text(const std::string& what, const Supervisor& s) {
    return fmt::format(
        "Gateway 停止失败: Gateway 结束后又被重新启动 ({})，启动它的是 "
        "{}。请先结束该进程，或停止并禁用它所属的服务（例如 "
        "systemctl --user disable --now <服务名>），再停止 Gateway",
        what, supervisor_text(s));
}

std::string supervisor_stays_text(const Supervisor& s) {
    return fmt::format("⚠️ Gateway 已结束且未再启动；启动它的 {} 仍在运行，之后可能会再次启动它", supervisor_text(s));
}

// After the gateway was ended: whether the supervisor that started it brings it back (a
// gateway of ours on the port again, or a new child of the supervisor that is ours), ends
// itself (then nothing can), or is still there when the watch is over. Each look reads the
// port and the process table; what was judged once is not judged again, so the service
// manager is asked nothing at each look.
struct WatchOutcome {
    enum class Kind { back, supervisor_gone, supervisor_stays } kind;
    std::string what;  // back: what came back
};

WatchOutcome watch_supervisor(bridge::Context& ctx, const std::optional<fs::path>& home, const GatewayWaits& waits,
                              const Supervisor& supervisor, const std::vector<ProcessId>& ended) {
    auto& table = *ctx.platform.listeners;
    const fs::path owner_home = home.value_or(fs::path());
    std::vector<std::pair<ProcessId, bool>> judged;
    const auto ours = [&](const platform::ProcessDetails& p) {
        const ProcessId id{p.pid, p.start_ticks};
        if (std::find(ended.begin(), ended.end(), id) != ended.end()) return false;
        for (const auto& [known, verdict] : judged)
            if (known == id) return verdict;
        const bool verdict = core::is_deployment_process(table, p, owner_home);
        judged.emplace_back(id, verdict);
        return verdict;
    };
    const auto interval = std::max(waits.stop_watch_interval, std::chrono::milliseconds{1});
    const auto looks = std::max<long long>(1, waits.stop_watch / interval);
    for (long long n = 0; n < looks; ++n) {
        pause(waits, interval);
        const std::uint16_t port = configured_port(ctx);
        if (core::is_port_listening(port))
            for (const auto pid : table.listener_pids(port))
                if (const auto p = table.describe(pid); p && ours(*p))
                    return {WatchOutcome::Kind::back, fmt::format("端口 {} 上的 PID {}", port, pid)};
        if (!still_runs(table, supervisor.process)) return {WatchOutcome::Kind::supervisor_gone, {}};
        for (const auto& p : table.user_processes())
            if (p.ppid == supervisor.process.pid && ours(p))
                return {WatchOutcome::Kind::back, fmt::format("PID {}", p.pid)};
    }
    return {WatchOutcome::Kind::supervisor_stays, {}};
}

// The stop's success, once nothing can bring the gateway back: with a supervisor, when the
// watch saw it end without starting the gateway again (and `watch`).
bridge::CommandResult stopped(bridge::Context& ctx, const std::optional<fs::path>& home, const GatewayWaits& waits,
                              const std::optional<Supervisor>& supervisor, const std::vector<ProcessId>& ended,
                              bool watch, std::string_view line) {
    if (supervisor && watch) {
        const auto seen = watch_supervisor(ctx, home, waits, *supervisor, ended);
        if (seen.kind == WatchOutcome::Kind::back)
            return fail_logged(ctx, restarted_by_supervisor_text(seen.what, *supervisor));
        // The gateway stayed gone for the whole watch: the stop did what it was asked. The
        // process that started it may start it again later, which is said.
        if (seen.kind == WatchOutcome::Kind::supervisor_stays)
            bridge::emit_log(ctx.events, supervisor_stays_text(*supervisor));
    }
    bridge::emit_log(ctx.events, line);
    return bridge::Json(true);
}

// What a stop found and did, for its later steps.
struct StopState {
    std::optional<Supervisor> supervisor;
    std::vector<ProcessId> ended;
};

// `gateway stop --force` of this deployment's own command line, after a gateway of ours still
// holds the port once its processes were ended (a service manager started it again, or it
// could not be ended). Forced, OpenClaw stops its installed service, or the gateway listeners
// on the configured port; only a port held by our gateway comes here, so it is that one.
// The deployment's own command line, whatever `openclawBin` names: another installation's
// would stop its own service. Its exit status alone proves nothing (a supervisor may have
// brought the gateway back): the stop succeeds only when no listener of ours remains.
bridge::CommandResult stop_through_cli(bridge::Context& ctx, std::uint16_t port, const std::optional<fs::path>& home,
                                       const GatewayWaits& waits, const StopState& state, bool watch) {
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
    return stopped(ctx, home, waits, state.supervisor, state.ended, watch,
                   out->success() ? "Gateway 已停止 ✅" : "Gateway 未在运行 ✅");
}

// Ends the recorded start when it still runs (a gateway still starting holds no port yet), and
// only when it is this deployment's OpenClaw; a record that names another process is dropped.
bool end_recorded_start(bridge::Context& ctx, const std::optional<fs::path>& home,
                        std::vector<ProcessId>* ended = nullptr) {
    if (!home) return false;
    auto& table = *ctx.platform.listeners;
    const auto vetted = core::vet_recorded_start(table, *home);
    if (vetted.refused)
        bridge::emit_log(ctx.events, fmt::format("⚠️ 启动记录中的 {} 不是本部署的 OpenClaw，未终止它，已删除该记录",
                                                 *vetted.refused));
    if (!vetted.ours) return false;
    bridge::emit_log(ctx.events, fmt::format("正在终止启动中的 Gateway 进程 (PID: {})...", vetted.ours->pid));
    if (ended) ended->push_back({vetted.ours->pid, vetted.ours->start_ticks});
    core::end_process_tree(table, vetted.ours->pid);
    core::forget_gateway_start(*home, vetted.ours->pid);
    return true;
}

std::string left_running_text(std::uint16_t port, const std::string& other) {
    return fmt::format("⚠️ 端口 {} 上的 {} 不是本部署的 OpenClaw，未终止它", port, other);
}

// Ends this deployment's listeners among `owners` of `port`; another program there is named
// and left alone. The stop announces the ending and waits after it (`waits`); a port change
// does neither. Answers whether one of ours was ended; what was ended goes to `ended`.
bool end_our_listeners(bridge::Context& ctx, std::uint16_t port, const std::vector<core::PortOwner>& owners,
                       const std::optional<fs::path>& home, const GatewayWaits* waits,
                       std::vector<ProcessId>* ended = nullptr) {
    auto& table = *ctx.platform.listeners;
    bool any = false;
    if (first_ours(owners)) {
        if (waits) bridge::emit_log(ctx.events, "正在终止 Gateway 进程...");
        for (const auto& o : owners) {
            if (!o.ours) continue;
            const auto id = process_id(table, o.pid);
            if (core::end_process_tree(table, o.pid)) {
                any = true;
                if (ended) ended->push_back(id.value_or(ProcessId{o.pid, 0}));
            }
            if (home) core::forget_gateway_start(*home, o.pid);
        }
        if (waits) pause(*waits, waits->after_kill);
    }
    if (auto other = core::foreign_owner_text(owners)) bridge::emit_log(ctx.events, left_running_text(port, *other));
    return any;
}

bool end_our_listeners(bridge::Context& ctx, std::uint16_t port, const std::optional<fs::path>& home,
                       const GatewayWaits* waits) {
    return end_our_listeners(ctx, port, core::port_owners(*ctx.platform.listeners, port, home.value_or(fs::path())),
                             home, waits);
}

// How long OpenClaw's own check of its configuration may take.
constexpr std::chrono::milliseconds kConfigValidateLimit{30000};

// A start or restart that cannot succeed: the configuration file is there, this program cannot
// read it, and neither can OpenClaw (its gateway exits at once, 78). Told before anything is
// stopped, with the file and OpenClaw's own words. OpenClaw reads more than strict JSON
// (comments, trailing commas): only its own verdict refuses, and a check that cannot be run or
// does not end in time refuses nothing.
std::optional<std::string> unusable_config(bridge::Context& ctx, const std::optional<fs::path>& home,
                                           std::string_view label) {
    if (!home) return std::nullopt;
    const auto file = core::tree::config_file(*home);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec)) || ec) return std::nullopt;
    const auto doc = core::load_config_document(file);
    if (doc) return std::nullopt;
    auto out = ctx.platform.processes->run(core::build_cli_command(std::string(kOpenClaw), {"config", "validate"}),
                                           within(kConfigValidateLimit));
    if (!out || out->timed_out || out->success()) return std::nullopt;
    const auto secrets = current_secrets(home);
    std::string said;
    for (const auto* text : {&out->stderr_text, &out->stdout_text})
        for (auto line : core::split_output_lines(*text)) {
            const std::string stripped = core::strip_ansi(line);
            const auto clean = core::trim_blank(stripped);
            if (clean.empty()) continue;
            if (!said.empty()) said += "\n";
            said += mask_secrets(std::string(clean), secrets);
        }
    return fmt::format("{}: 配置文件 {} 无法读取 ({})，OpenClaw 也无法使用它，未做任何更改。请修正该文件后重试{}{}",
                       label, core::path_text(file), doc.error().cause, said.empty() ? "" : "\nOpenClaw: ", said);
}

// The survey of this deployment's gateway for a lifecycle step, asked once.
core::GatewaySurvey take_survey(bridge::Context& ctx, const std::optional<fs::path>& home,
                                std::chrono::milliseconds manager_limit, bool comebacks = true,
                                std::optional<std::uint16_t> also_port = std::nullopt) {
    core::SurveyOptions options;
    options.manager_limit = manager_limit;
    options.comebacks = comebacks;
    options.also_port = also_port;
    return core::survey_gateway(*ctx.platform.listeners, *ctx.platform.processes, home.value_or(fs::path()),
                                configured_port(ctx), options);
}

bool silent_about_ours(const core::GatewaySurvey& s) {
    return s.unit.ours && s.unit.manager == core::UnitSurvey::Manager::silent;
}

// The stop: this deployment's service through its manager, then every gateway of ours the
// survey found, on whatever port it listens (the program's own one on a port the
// configuration no longer names included), then the recorded start.
bridge::CommandResult stop_procedure(bridge::Context& ctx, const GatewayWaits& waits, bool watch = true) {
    bridge::emit_log(ctx.events, "正在停止 OpenClaw Gateway...");
    const auto home = record_home();
    const std::uint16_t port = configured_port(ctx);
    auto& table = *ctx.platform.listeners;
    const ServiceBudget budget(waits.stop_service_budget);
    StopState state;
    const auto found = take_survey(ctx, home, budget(waits.service_query_limit));
    if (found.record_refused)
        bridge::emit_log(ctx.events, fmt::format("⚠️ 启动记录中的 {} 不是本部署的 OpenClaw，未终止它，已删除该记录",
                                                 *found.record_refused));
    bool ended = false;
    // The service manager would start its gateway again: the service is stopped first.
    if (found.unit.up()) {
        if (auto done = stop_our_service(ctx, budget, waits); !done) return fail_logged(ctx, done.error());
        ended = true;
    }
    // Read before anything is ended: what may bring each gateway of ours back.
    std::vector<const core::SurveyedProcess*> to_end;
    for (const auto* p : found.ours()) {
        if (p->service_main && found.unit.up()) continue;  // ended with its service
        const auto s = supervisor_of(*p);
        if (s.kind == Supervisor::Kind::other_unit) return fail_logged(ctx, other_unit_text(p->pid, s.unit));
        if (s.kind == Supervisor::Kind::silent_manager)
            return fail_logged(ctx,
                               silent_manager_text(found.unit.manager_error.empty() ? fmt::format("{} 未应答", s.unit)
                                                                                    : found.unit.manager_error));
        if (s.kind == Supervisor::Kind::process && !state.supervisor) state.supervisor = s;
        to_end.push_back(p);
    }
    if (!to_end.empty()) {
        if (std::any_of(to_end.begin(), to_end.end(), [](const auto* p) { return !p->ports.empty(); }))
            bridge::emit_log(ctx.events, "正在终止 Gateway 进程...");
        for (const auto* p : to_end) {
            if (p->ports.empty())
                bridge::emit_log(ctx.events, fmt::format("正在终止启动中的 Gateway 进程 (PID: {})...", p->pid));
            if (core::end_process_tree(table, p->pid)) {
                ended = true;
                state.ended.push_back({p->pid, p->start_ticks});
            }
            if (home) core::forget_gateway_start(*home, p->pid);
        }
        pause(waits, waits.after_kill);
    }
    for (const auto port_seen : found.ports)
        if (const auto* other = found.other_on(port_seen); other && other->known)
            bridge::emit_log(ctx.events,
                             left_running_text(port_seen, fmt::format("{} (PID {})", other->label, other->pid)));
    // The service's manager did not answer: it may hold the gateway or start it again, which
    // only it can tell.
    if (silent_about_ours(found)) return fail_logged(ctx, silent_manager_text(found.unit.manager_error));
    // What of ours is left, on any of the ports looked at.
    const auto after = take_survey(ctx, home, budget(waits.service_query_limit), false);
    const core::SurveyedProcess* left = nullptr;
    for (const auto* p : after.ours())
        if (!p->ports.empty()) left = p;
    if (!left) {
        const bool unknown_left = std::any_of(after.processes.begin(), after.processes.end(),
                                              [&](const auto& p) { return !p.known && p.listens_on(port); });
        if (unknown_left && !ended)
            return fail_logged(ctx, fmt::format("Gateway 停止失败: 端口 {} 仍在监听，无法识别占用它的进程", port));
        // Only another program holds the port: this deployment's gateway was not running.
        const bool others_hold = std::any_of(after.processes.begin(), after.processes.end(),
                                             [&](const auto& p) { return p.known && p.listens_on(port); });
        return stopped(ctx, home, waits, state.supervisor, state.ended, watch,
                       ended || !others_hold ? "Gateway 已停止 ✅" : "Gateway 未在运行 ✅");
    }
    // A gateway of ours is still there: OpenClaw's own command line is the last resort.
    return stop_through_cli(ctx, left->ports.front(), home, waits, state, watch);
}

// The port of a readable configuration, when it names one by the port rule. A missing,
// unreadable or broken file names none: its fallback is no port the user configured.
std::optional<std::uint16_t> readable_configured_port(const std::optional<fs::path>& home) {
    if (!home) return std::nullopt;
    auto doc = core::load_config_document(core::tree::config_file(*home));
    if (!doc) return std::nullopt;
    return core::gateway_port(*doc);
}

// Whether `pid` is the service's main process `main` or descends from it.
bool served_by(platform::ListenerTable& table, std::uint32_t pid, std::uint32_t main) {
    return core::descends_from(table, pid, main);
}

// Whether a gateway of ours that holds the port is hung: it has run at least `hung_after`, does
// not answer HTTP within the answer wait now, and has missed answering by the hung rule (the
// status check's misses count). One whose start time is unknown is not.
bool hung(platform::ListenerTable& table, std::uint32_t pid, std::uint16_t port, const GatewayWaits& waits) {
    const auto details = table.describe(pid);
    if (!details) return false;
    const auto began = platform::start_time_epoch_ms(details->start_ticks);
    if (!began) return false;
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    if (now < *began || std::chrono::milliseconds(now - *began) < waits.hung_after) return false;
    const bool answered = core::loopback_http_status(port, "/", waits.answer_timeout).has_value();
    core::answer_misses().note(pid, details->start_ticks, answered);
    return !answered && core::answer_misses().hung(pid, details->start_ticks, waits.hung_rule);
}

std::string hung_text(std::uint32_t pid, std::uint16_t port) {
    return fmt::format("Gateway 进程 (PID: {}) 占用端口 {} 但没有应答", pid, port);
}

// The gateway of this deployment's service: started (or restarted) through the service
// manager unless it is up already, then awaited until the service's own gateway answers on
// the port the service serves, for as long as the service stays up. No second gateway is
// started beside it (it would exit at once), and one of the program's own that holds the
// port is ended first. A restart succeeds only when another process than before answers.
bridge::CommandResult start_through_service(bridge::Context& ctx, const core::OurService& service,
                                            const std::optional<fs::path>& home, const GatewayWaits& waits,
                                            std::string_view verb) {
    auto& runner = *ctx.platform.processes;
    auto& table = *ctx.platform.listeners;
    const fs::path owner_home = home.value_or(fs::path());
    const auto unit_port = core::exec_port(service.unit.exec);
    // A unit that names another port than a readable configuration (a port written by other
    // means) would bring the gateway up where nobody looks: OpenClaw writes it anew, and
    // starts it, on the configured one. A configuration that cannot be read names no port, so
    // the unit stays as it is.
    const auto configured = readable_configured_port(home);
    bool moved = false;
    if (configured && unit_port && *unit_port != *configured) {
        bridge::emit_log(ctx.events, fmt::format("后台服务 {} 的端口 {} 与配置的端口 {} 不一致", core::kGatewayUnit,
                                                 *unit_port, *configured));
        if (auto done = move_service_to_port(ctx, *configured, CliLimits{}.service_install); !done)
            return fail_logged(ctx, fmt::format("Gateway 启动失败: {}", done.error()));
        moved = true;
    } else if (!configured && unit_port && *unit_port != configured_port(ctx)) {
        bridge::emit_log(ctx.events, fmt::format("⚠️ 无法从配置文件读取 Gateway 端口，后台服务 {} 保持其端口 {}",
                                                 core::kGatewayUnit, *unit_port));
    }
    // Where the service's gateway listens: the unit's own port.
    const std::uint16_t port = moved ? *configured : unit_port.value_or(configured_port(ctx));
    std::string_view action = verb;
    std::optional<ProcessId> before;
    if (!moved && core::is_port_listening(port)) {
        const auto owners = core::port_owners(table, port, owner_home);
        // Another program on the port: the service's gateway would wait for it for ever.
        if (!first_ours(owners) && core::foreign_owner_text(owners))
            return fail_logged(ctx, port_taken_text(port, owners));
        const std::uint32_t main = service.state.up() ? service.state.main_pid : 0;
        for (const auto& o : owners) {
            if (!o.ours) continue;
            if (served_by(table, o.pid, main)) {
                before = process_id(table, o.pid);
                if (action == "start" && hung(table, o.pid, port, waits)) {
                    bridge::emit_log(ctx.events, fmt::format("{}，正在通过后台服务重启它...", hung_text(o.pid, port)));
                    action = "restart";
                }
                continue;
            }
            // The program's own gateway beside the service holds the service's port.
            bridge::emit_log(ctx.events, fmt::format("正在终止不属于后台服务的 Gateway 进程 (PID: {})...", o.pid));
            core::end_process_tree(table, o.pid);
            if (home) core::forget_gateway_start(*home, o.pid);
        }
        if (core::is_port_listening(port))
            for (const auto& o : core::port_owners(table, port, owner_home))
                if (o.ours && !served_by(table, o.pid, main))
                    return fail_logged(ctx, fmt::format("Gateway 启动失败: 端口 {} 上本部署的 Gateway (PID: {}) "
                                                        "不属于后台服务，且无法终止它",
                                                        port, o.pid));
    }
    (void)end_recorded_start(ctx, home);
    if (moved) {
        // OpenClaw's install has (re)started the service itself.
    } else if (action == "start" && service.state.up()) {
        bridge::emit_log(ctx.events, fmt::format("Gateway 后台服务 {} 已在运行 ({})", core::kGatewayUnit,
                                                 service_state_text(service.state)));
    } else {
        const std::string_view word = action == "restart" ? "重启" : "启动";
        bridge::emit_log(ctx.events, fmt::format("正在通过后台服务{} Gateway ({})...", word, core::kGatewayUnit));
        // The cause may carry the journal's lines: the configuration's secrets are masked in it.
        if (auto done = core::gateway_service_action(runner, action, waits.service_action_limit); !done)
            return fail_logged(ctx, mask_secrets(fmt::format("Gateway 启动失败: 无法{}后台服务 {}: {}", word,
                                                             core::kGatewayUnit, done.error()),
                                                 current_secrets(record_home())));
    }
    // A restart must bring up another process than the one that listened before it.
    const bool new_one = action == "restart" || moved;
    std::chrono::milliseconds spent{};
    for (int n = 1;; ++n) {
        pause_less(waits, n == 1 ? waits.first_probe_delay : waits.probe_interval, spent);
        const auto now = core::query_gateway_service(runner, waits.service_query_limit);
        if (!now)
            return fail_logged(ctx, fmt::format("Gateway 启动失败: 后台服务 {} 的状态无法查询，请运行 journalctl "
                                                "--user -u {} 查看原因",
                                                core::kGatewayUnit, core::kGatewayUnit));
        if (!now->up())
            return fail_logged(
                ctx, mask_secrets(fmt::format("Gateway 启动失败: {}", core::service_failure_text(runner, *now)),
                                  current_secrets(record_home())));
        if (core::is_port_listening(port)) {
            const auto owners = core::port_owners(table, port, owner_home);
            if (!first_ours(owners) && core::foreign_owner_text(owners))
                return fail_logged(ctx, port_taken_text(port, owners));
            // Only the service's own gateway counts, the one its manager names now.
            const auto it = std::find_if(owners.begin(), owners.end(), [&](const auto& o) {
                if (!o.ours || !served_by(table, o.pid, now->main_pid)) return false;
                return !new_one || !before || process_id(table, o.pid) != before;
            });
            if (it != owners.end() && answers(port, waits, spent)) {
                bridge::emit_log(ctx.events, kReady);
                return bridge::Json(true);
            }
        }
        if (n >= waits.readiness_probes) break;
        bridge::emit_log(ctx.events, fmt::format("Gateway 还未就绪，等待中... (第 {} 次检测)", n));
    }
    // The service manager keeps it; it may still come up, and the dashboard's poll will see it.
    return fail_logged(ctx, fmt::format("Gateway 启动失败: 后台服务 {} 在 {} 秒内未应答，请检查日志或运行 openclaw "
                                        "doctor",
                                        core::kGatewayUnit, whole_seconds(start_limit(waits))));
}

// The start; `previous`, for a restart, is the gateway of ours that listened before its stop:
// should that same process still be the one that answers, nothing was restarted.
bridge::CommandResult start_procedure(bridge::Context& ctx, const std::string& program, const GatewayWaits& waits,
                                      const std::optional<ProcessId>& previous = std::nullopt) {
    bridge::emit_log(ctx.events, "正在启动 OpenClaw Gateway...");
    auto& table = *ctx.platform.listeners;
    const auto home = record_home();
    const fs::path owner_home = home.value_or(fs::path());
    if (auto refused = unusable_by_node(owner_home, "主目录")) return fail_logged(ctx, std::move(*refused));
    if (const auto service = our_service(ctx, home)) return start_through_service(ctx, *service, home, waits, "start");
    bridge::emit_log(ctx.events, "正在直接启动 Gateway 进程...");
    // The program's own gateway on another port than the configured one (OpenClaw restarted it
    // in place when its port changed) holds OpenClaw's lock: a new one would exit at once. It is
    // ended first, wherever it listens.
    {
        const auto found = take_survey(ctx, home, std::chrono::milliseconds{2000}, false);
        const auto port = configured_port(ctx);
        for (const auto* p : found.ours())
            if (p->recorded && !p->ports.empty() && !p->listens_on(port)) {
                bridge::emit_log(ctx.events, fmt::format("正在终止端口 {} 上本程序启动的 Gateway 进程 (PID: {})...",
                                                         p->ports.front(), p->pid));
                core::end_process_tree(table, p->pid);
                if (home) core::forget_gateway_start(*home, p->pid);
            }
    }

    // A gateway of this deployment that already listens is the answer, unless it is hung (then
    // it is ended and started again) or is the one a restart was to replace; another program
    // on the port would make the new gateway exit at once ("port in use"), so that is said now.
    if (const auto port = configured_port(ctx); core::is_port_listening(port)) {
        const auto owners = core::port_owners(table, port, owner_home);
        if (const auto* ours = first_ours(owners)) {
            const std::uint32_t pid = ours->pid;
            if (previous && process_id(table, pid) == previous)
                return fail_logged(ctx,
                                   fmt::format("Gateway 重启失败: 原来的 Gateway 进程 (PID: {}) 未能停止，仍在端口 "
                                               "{} 上运行",
                                               pid, port));
            if (!hung(table, pid, port, waits)) {
                bridge::emit_log(ctx.events, fmt::format("Gateway 已在运行 (PID: {})", pid));
                return await_running_gateway(ctx, port, owner_home, waits);
            }
            bridge::emit_log(ctx.events, fmt::format("{}，正在终止它并重新启动...", hung_text(pid, port)));
            for (const auto& o : owners)
                if (o.ours) {
                    core::end_process_tree(table, o.pid);
                    if (home) core::forget_gateway_start(*home, o.pid);
                }
            (void)end_recorded_start(ctx, home);
            if (core::is_port_listening(port)) {
                const auto left = core::port_owners(table, port, owner_home);
                if (const auto* still = first_ours(left))
                    return fail_logged(ctx,
                                       fmt::format("Gateway 启动失败: {}，且无法终止它", hung_text(still->pid, port)));
                return fail_logged(ctx, port_taken_text(port, left));
            }
        } else {
            return fail_logged(ctx, port_taken_text(port, owners));
        }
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
        // Under a user service manager the gateway gets a scope of its own, outside the group
        // the program runs in.
        std::expected<std::uint32_t, std::string> started = std::unexpected(std::string());
        if (const auto scope = core::own_scope_prefix(*ctx.platform.processes, kScopeTrialLimit)) {
            platform::Command cmd;
            cmd.program = scope->front();
            cmd.args.assign(scope->begin() + 1, scope->end());
            cmd.args.insert(cmd.args.end(), {found->node.string(), std::string(core::kNodeWarningOption),
                                             found->entry_script.string()});
            cmd.args.insert(cmd.args.end(), kStartArgs.begin(), kStartArgs.end());
            cmd.set_env("PATH", core::path_with_node_dir());
            cmd.working_dir = found->entry_script.parent_path();
            started = output_target ? ctx.platform.processes->start_detached_to(cmd, *output_target)
                                    : ctx.platform.processes->start_detached(cmd);
            if (!started) started = std::unexpected(std::string(core::kSpawnFailedLabel) + started.error());
        } else {
            started = core::spawn_detached_node(*ctx.platform.processes, found->node, found->entry_script, kStartArgs,
                                                output_target);
        }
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
    const core::Heartbeat beat(bridge::log_to(ctx.events), "Gateway 启动", kHeartbeatInterval);
    // What a silent manager kept an earlier removal from doing, before the manager starts anything.
    cleanup::make_up_skipped_service_work(ctx);
    if (auto refused = unusable_config(ctx, record_home(), "Gateway 启动失败")) {
        bridge::emit_log(ctx.events, "正在启动 OpenClaw Gateway...");
        return fail_logged(ctx, std::move(*refused));
    }
    return start_procedure(ctx, program, waits);
}

bridge::CommandResult restart_gateway_with(bridge::Context& ctx, const std::string& program,
                                           const GatewayWaits& waits) {
    const auto lock = gateway_lifecycle_lock();
    const core::Heartbeat beat(bridge::log_to(ctx.events), "Gateway 重启", kHeartbeatInterval);
    // What a silent manager kept an earlier removal from doing, before the manager starts anything.
    cleanup::make_up_skipped_service_work(ctx);
    bridge::emit_log(ctx.events, "正在重启 OpenClaw Gateway...");
    const auto home = record_home();
    // Nothing is stopped for a start that cannot succeed.
    if (auto refused = unusable_config(ctx, home, "Gateway 重启失败")) return fail_logged(ctx, std::move(*refused));
    if (const auto service = our_service(ctx, home))
        return start_through_service(ctx, *service, home, waits, "restart");
    // The gateway of ours that listens now: should the same process still answer after the
    // stop and the start, nothing was restarted.
    std::optional<ProcessId> previous;
    if (listening(ctx)) {
        const auto owners = core::port_owners(*ctx.platform.listeners, configured_port(ctx), home.value_or(fs::path()));
        if (const auto* ours = first_ours(owners)) previous = process_id(*ctx.platform.listeners, ours->pid);
    }
    // The stop's outcome does not decide: the start judges the port by itself, and a gateway a
    // supervisor brought back is this deployment's running gateway then.
    (void)stop_procedure(ctx, waits, false);
    pause(waits, waits.restart_pause);
    return start_procedure(ctx, program, waits, previous);
}

bool stop_gateway_for_port_change(bridge::Context& ctx, std::uint16_t current, std::uint16_t next,
                                  std::string* failure) {
    const auto lock = gateway_lifecycle_lock();
    if (current == next) return false;
    const auto home = record_home();
    bool ended = false;
    // A manager that does not answer may keep the service's gateway up on the old port: the
    // port is not changed.
    if (home)
        if (const auto unit = core::read_gateway_unit(*home); unit && unit->ours) {
            auto asked = core::ask_unit(*ctx.platform.processes, core::kGatewayUnit, core::kServiceQueryLimit);
            if (!asked && !asked.error().unreachable) {
                const auto text = fmt::format("后台服务 {} 的服务管理器未应答 ({})，无法确认它已停止",
                                              core::kGatewayUnit, asked.error().cause);
                bridge::emit_log(ctx.events, "⚠️ " + text);
                if (failure) *failure = "更新端口失败: " + text;
                return false;
            }
        }
    if (const auto service = our_service(ctx, home); service && service->state.up()) {
        if (auto done = core::gateway_service_action(*ctx.platform.processes, "stop"); done) {
            ended = true;
        } else {
            // Its manager keeps the service's gateway up on the old port: ending it behind the
            // manager's back would only have it started again there.
            const auto text = fmt::format("无法停止后台服务 {}: {}", core::kGatewayUnit, done.error());
            bridge::emit_log(ctx.events, "⚠️ " + text);
            if (failure) *failure = "更新端口失败: " + text;
            return false;
        }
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
    const core::Heartbeat beat(bridge::log_to(ctx.events), "后台服务端口更新", kHeartbeatInterval);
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

std::optional<std::string> service_unit_of_cgroup(std::string_view cgroup_text) {
    return core::service_unit_of_cgroup(cgroup_text);
}

}  // namespace vantrix::commands::cli
