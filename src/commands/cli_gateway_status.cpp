// The gateway's status for the dashboard, from one owner survey: where this deployment's
// gateway listens and answers, where its unit stands, and in one word what the card shows.

#include "base/loopback_http.hpp"
#include "bridge/context.hpp"
#include "bridge/events.hpp"
#include "bridge/records.hpp"
#include "commands/cli.hpp"
#include "deployment/gateway_owner.hpp"
#include "deployment/gateway_process.hpp"
#include "deployment/home.hpp"
#include "deployment/locate.hpp"

#include <fmt/format.h>

#include <future>
#include <map>
#include <mutex>

namespace vantrix::commands::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A status answers within about three seconds whatever the service manager does: the manager
// and the gateway's ports are asked side by side, each within its own bound.
constexpr std::chrono::milliseconds kStatusManagerLimit{2000};
constexpr std::chrono::milliseconds kStatusProbeLimit{2500};
constexpr std::chrono::milliseconds kStatusWhole{2900};

// A warning is said once per change, not at every check of the dashboard's poll.
class OncePerChange {
public:
    bool changed(std::string_view key, const std::string& now) {
        const std::lock_guard lock(mutex_);
        auto& last = last_[std::string(key)];
        if (last == now) return false;
        last = now;
        return true;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> last_;
};

OncePerChange& warnings() {
    static OncePerChange once;
    return once;
}

void warn_once(bridge::Context& ctx, std::string_view key, const std::optional<std::string>& line) {
    if (warnings().changed(key, line.value_or(std::string())) && line) bridge::emit_log(ctx.events, *line);
}

bridge::Json service_json(const core::UnitSurvey& unit) {
    if (!unit.state) {
        // The manager did not answer about the unit of ours: its state is unknown, not stopped.
        return bridge::Json{
            {"phase", "unknown"},
            {"active_state", ""},
            {"sub_state", ""},
            {"result", ""},
            {"cause", nullptr},
            {"main_pid", nullptr},
            {"port", unit.port ? bridge::Json(*unit.port) : bridge::Json(nullptr)},
            {"enabled", nullptr},
        };
    }
    const auto& s = *unit.state;
    const auto enabled = s.enabled();
    return bridge::Json{
        {"phase", unit.phase},
        {"active_state", s.active_state},
        {"sub_state", s.sub_state},
        {"result", s.result},
        {"cause", unit.cause ? bridge::Json(*unit.cause) : bridge::Json(nullptr)},
        {"main_pid", s.main_pid != 0 ? bridge::Json(s.main_pid) : bridge::Json(nullptr)},
        {"port", unit.port ? bridge::Json(*unit.port) : bridge::Json(nullptr)},
        {"enabled", enabled ? bridge::Json(*enabled) : bridge::Json(nullptr)},
    };
}

std::chrono::milliseconds left_of(Clock::time_point until) {
    return std::max(std::chrono::milliseconds{200},
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
}

}  // namespace

bridge::CommandResult check_gateway_status(const bridge::Args&, bridge::Context& ctx) {
    bridge::emit_log(ctx.events, "正在检查 Gateway 状态...");
    const auto began = Clock::now();
    const auto until = began + kStatusWhole;
    const auto home = core::absolute_home_dir();
    // A gateway that outlived an earlier run of the program still writes its output: the
    // status check trims that file and has it looked at every few seconds from then on.
    if (home) {
        const auto output = core::gateway_output_file(*home);
        core::trim_gateway_output(output);
        core::keep_gateway_output_bounded(output);
    }
    const std::uint16_t port = core::read_gateway_port(ctx.settings.default_gateway_port);
    // The unit file's port is known before the manager answers: both ports are probed at once.
    const auto unit_file = home ? core::read_gateway_unit(*home) : std::nullopt;
    const auto file_port = unit_file && unit_file->ours ? core::exec_port(unit_file->exec) : std::nullopt;
    std::map<std::uint16_t, std::future<core::LoopbackProbe>> probes;
    const auto probe_at = [&](std::uint16_t p) {
        if (p == 0 || probes.contains(p)) return;
        probes.emplace(p, std::async(std::launch::async, [p, limit = std::min(kStatusProbeLimit, left_of(until))] {
                           return core::loopback_http_probe(p, "/", limit);
                       }));
    };
    probe_at(port);
    if (file_port) probe_at(*file_port);

    core::SurveyOptions options;
    options.manager_limit = kStatusManagerLimit;
    options.comebacks = false;
    const auto survey = core::survey_gateway(*ctx.platform.listeners, *ctx.platform.processes,
                                             home.value_or(fs::path()), port, options);
    // Where ours listens and was not probed yet (the program's own gateway on another port).
    for (const auto* p : survey.ours())
        for (const auto q : p->ports) probe_at(q);
    std::map<std::uint16_t, core::LoopbackProbe> seen;
    for (auto& [p, future] : probes) seen.emplace(p, future.get());
    const auto answered = [&](std::uint16_t p) {
        const auto it = seen.find(p);
        return it != seen.end() && it->second.outcome == core::LoopbackProbe::Outcome::answered;
    };

    const auto& unit = survey.unit;
    warn_once(ctx, "manager",
              unit.manager == core::UnitSurvey::Manager::silent
                  ? std::optional<std::string>(
                        fmt::format("⚠️ 无法查询后台服务 {} 的状态: {}", core::kGatewayUnit, unit.manager_error))
                  : std::nullopt);

    // The gateway of ours that serves: the configured port first, then the unit's, then the
    // record's; each probe is noted for the hung rule.
    const core::SurveyedProcess* serving = nullptr;
    std::uint16_t serving_port = port;
    const core::SurveyedProcess* holding = nullptr;
    std::vector<std::uint16_t> order{port};
    if (unit.port) order.push_back(*unit.port);
    if (survey.record_port) order.push_back(*survey.record_port);
    for (const auto p : survey.ports) order.push_back(p);
    for (const auto p : order) {
        const auto* ours = survey.ours_on(p);
        if (!ours) continue;
        const bool ok = answered(p);
        core::answer_misses().note(ours->pid, ours->start_ticks, ok);
        if (ok) {
            serving = ours;
            serving_port = p;
            break;
        }
        if (!holding) {
            holding = ours;
            serving_port = p;
        }
    }
    // Another program that answers on the configured port is named, once per change.
    std::optional<std::string> other_line;
    if (!survey.ours_on(port) && answered(port)) {
        const auto* other = survey.other_on(port);
        if (!other)
            other_line = fmt::format("⚠️ 端口 {} 上应答的程序无法识别，不是本部署的 OpenClaw", port);
        else if (other->label.empty())
            other_line = fmt::format("⚠️ 端口 {} 上应答的是 PID {}，不是本部署的 OpenClaw", port, other->pid);
        else
            other_line =
                fmt::format("⚠️ 端口 {} 上应答的是 {} (PID {})，不是本部署的 OpenClaw", port, other->label, other->pid);
    }
    warn_once(ctx, "other", other_line);

    const bool running = serving != nullptr;
    const bool hung =
        !running && holding && core::answer_misses().hung(holding->pid, holding->start_ticks, core::HungRule{});
    const bool any_ours = !survey.ours().empty();
    // One word for the card. A unit whose process exists but whose gateway does not answer yet
    // is starting (OpenClaw's unit is active well before it listens).
    // The manager stopping the unit comes first: its gateway may still answer meanwhile.
    std::string state;
    if (unit.phase == "stopping")
        state = "stopping";
    else if (running)
        state = "running";
    else if (hung)
        state = "unanswered";
    else if (unit.phase == "restarting")
        state = "restarting";
    else if (any_ours || unit.phase == "starting" || (unit.phase == "running" && unit.state->main_pid != 0))
        state = "starting";
    else if (unit.phase == "unknown")
        state = "unknown";
    else
        state = "stopped";

    auto answer = bridge::to_json(bridge::GatewayStatus{running, port, std::nullopt});
    std::optional<std::uint64_t> started_at;
    if (serving)
        if (const auto details = ctx.platform.listeners->describe(serving->pid))
            started_at = platform::start_time_epoch_ms(details->start_ticks);
    answer["started_at_ms"] = started_at ? bridge::Json(*started_at) : bridge::Json(nullptr);
    answer["state"] = state;
    // A gateway of ours holds the port and has not answered for a while: neither running nor stopped.
    answer["ours_listening"] = hung;
    answer["serving_port"] = serving_port;
    // The port of a readable configuration; null when the port is the fallback of a file that
    // cannot be read (it is then no port the user configured).
    answer["configured_port"] = survey.readable_port ? bridge::Json(*survey.readable_port) : bridge::Json(nullptr);
    // The program's own gateway (by its record), wherever it listens.
    const core::SurveyedProcess* own = nullptr;
    for (const auto* p : survey.ours())
        if (p->recorded && (!own || own->ports.empty())) own = p;
    answer["own_gateway"] =
        own ? bridge::Json{{"pid", own->pid},
                           {"port", own->ports.empty() ? bridge::Json(nullptr) : bridge::Json(own->ports.front())}}
            : bridge::Json(nullptr);
    // Whether this deployment runs its gateway as OpenClaw's own service: the page passes it on
    // as the daemon choice of later onboardings (a model save, a port save).
    answer["service_installed"] = unit.drives() || (unit.ours && unit.manager == core::UnitSurvey::Manager::silent);
    answer["service"] = unit.drives() || (unit.ours && unit.manager == core::UnitSurvey::Manager::silent)
                            ? service_json(unit)
                            : bridge::Json(nullptr);
    answer["service_error"] =
        unit.manager == core::UnitSurvey::Manager::silent ? bridge::Json(unit.manager_error) : bridge::Json(nullptr);
    // The service failed while the program's own gateway holds its port: restarting through the
    // service hands the gateway back to it.
    answer["service_behind"] = own != nullptr && unit.drives() && unit.phase == "failed";
    return answer;
}

}  // namespace vantrix::commands::cli
