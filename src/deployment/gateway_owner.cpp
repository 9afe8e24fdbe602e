#include "deployment/gateway_owner.hpp"

#include "deployment/child_output.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/openclaw_config.hpp"
#include "deployment/process_scan.hpp"

#include <unistd.h>

#include <algorithm>

namespace vantrix::core {
namespace {

namespace fs = std::filesystem;

// The bound of an ancestor walk: the process table is read at different moments, so a chain
// must not be followed for ever.
constexpr int kAncestorSteps = 64;
// One question about another unit than this deployment's (what runs a gateway of ours).
constexpr std::chrono::milliseconds kOtherUnitLimit{3000};

std::string phase_of(const ServiceState& s) {
    if (s.active_state == "active" || s.active_state == "reloading") return "running";
    if (s.active_state == "activating") return s.sub_state == "auto-restart" ? "restarting" : "starting";
    if (s.active_state == "deactivating") return "stopping";
    if (s.active_state == "failed") return "failed";
    return "stopped";
}

UnitSurvey survey_unit(platform::ProcessRunner& runner, const fs::path& home, std::chrono::milliseconds limit) {
    UnitSurvey unit;
    if (home.empty()) return unit;
    unit.file = read_gateway_unit(home);
    // Only a unit file that names this deployment is asked about: another installation's unit
    // under the same name is none of this program's business.
    if (!unit.file || !unit.file->ours) return unit;
    unit.ours = true;
    unit.port = exec_port(unit.file->exec);
    auto asked = ask_unit(runner, kGatewayUnit, limit);
    if (!asked) {
        // No systemctl or no user bus: there is no manager to drive the unit. Any other failure,
        // a time-out above all, leaves its state unknown.
        unit.manager = asked.error().unreachable ? UnitSurvey::Manager::unreachable : UnitSurvey::Manager::silent;
        unit.manager_error = std::move(asked.error().cause);
        if (unit.manager == UnitSurvey::Manager::silent) unit.phase = "unknown";
        return unit;
    }
    unit.manager = UnitSurvey::Manager::answered;
    auto state = std::move(*asked);
    // The command line the manager runs, drop-ins and later ExecStart= lines included, decides;
    // the file's first line only when the manager names none.
    if (!state.exec.empty()) {
        unit.ours = exec_points_into_deployment(state.exec, home, home);
        if (const auto port = exec_port(state.exec)) unit.port = port;
    }
    if (!unit.ours || !state.loaded()) return unit;
    unit.phase = phase_of(state);
    unit.cause = service_failure_cause(state);
    unit.state = std::move(state);
    return unit;
}

// Whether the recorded start is the process or one of its ancestors.
bool recorded_or_below(platform::ListenerTable& table, const ProcessInfo& process, const GatewayStart& record) {
    auto current = process;
    for (int step = 0; step < kAncestorSteps; ++step) {
        if (current.pid == record.pid && current.start_ticks == record.start_ticks) return true;
        if (current.ppid <= 1) return false;
        const auto up = table.describe(current.ppid);
        if (!up) return false;
        current = *up;
    }
    return false;
}

// Whether a unit's command line runs this program itself (the desktop's autostart unit of it):
// such a unit restarts the program, never a gateway the program started.
bool runs_this_program(const std::vector<std::string>& exec) {
    if (exec.empty()) return false;
    std::error_code ec;
    const auto self = fs::canonical("/proc/self/exe", ec);
    return !ec && same_file_path(exec.front(), self);
}

}  // namespace

// Whether `pid` is `main` or descends from it.
bool descends_from(platform::ListenerTable& table, std::uint32_t pid, std::uint32_t main) {
    if (main == 0) return false;
    for (int step = 0; step < kAncestorSteps && pid > 1; ++step) {
        if (pid == main) return true;
        const auto details = table.describe(pid);
        if (!details) return false;
        pid = details->ppid;
    }
    return false;
}

bool SurveyedProcess::listens_on(std::uint16_t port) const {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

const SurveyedProcess* GatewaySurvey::ours_on(std::uint16_t port) const {
    for (const auto& p : processes)
        if (p.ours && p.listens_on(port)) return &p;
    return nullptr;
}

const SurveyedProcess* GatewaySurvey::other_on(std::uint16_t port) const {
    for (const auto& p : processes)
        if (!p.ours && p.listens_on(port)) return &p;
    return nullptr;
}

std::vector<const SurveyedProcess*> GatewaySurvey::ours() const {
    std::vector<const SurveyedProcess*> out;
    for (const auto& p : processes)
        if (p.ours) out.push_back(&p);
    return out;
}

std::optional<std::uint16_t> GatewaySurvey::our_port() const {
    if (ours_on(configured_port)) return configured_port;
    if (unit.port && ours_on(*unit.port)) return unit.port;
    if (record_port && ours_on(*record_port)) return record_port;
    for (const auto port : ports)
        if (ours_on(port)) return port;
    return std::nullopt;
}

std::optional<std::string> service_unit_of_cgroup(std::string_view cgroup_text) {
    // "<hierarchy>:<controllers>:<path>": the unified hierarchy's line ("0::"), else the one of
    // systemd's own named hierarchy (the hybrid layout).
    std::optional<std::string_view> unified, named;
    for (auto line : split_output_lines(cgroup_text)) {
        const auto first = line.find(':');
        if (first == std::string_view::npos) continue;
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const auto id = line.substr(0, first);
        const auto controllers = line.substr(first + 1, second - first - 1);
        const auto path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) unified = path;
        if (controllers == "name=systemd") named = path;
    }
    const auto path = unified ? unified : named;
    if (!path) return std::nullopt;
    auto leaf = *path;
    while (!leaf.empty() && leaf.back() == '/') leaf.remove_suffix(1);
    if (const auto slash = leaf.rfind('/'); slash != std::string_view::npos) leaf.remove_prefix(slash + 1);
    if (!leaf.ends_with(".service") || leaf.size() == std::string_view(".service").size() || leaf.starts_with("user@"))
        return std::nullopt;
    return std::string(leaf);
}

void find_comeback(platform::ListenerTable& table, platform::ProcessRunner& runner, const GatewaySurvey& survey,
                   SurveyedProcess& process) {
    process.comeback = Comeback::nobody;
    if (process.service_main) {
        process.comeback = survey.unit.manager == UnitSurvey::Manager::silent ? Comeback::unknown : Comeback::our_unit;
        process.comeback_unit = std::string(kGatewayUnit);
        return;
    }
    const auto details = table.describe(process.pid);
    if (!details) return;
    // A service manager runs its units' processes in a group of their own; the program's own
    // group (when it runs as a service itself) is the program's, not a supervisor's.
    if (const auto text = table.cgroup(process.pid))
        if (auto unit = service_unit_of_cgroup(*text)) {
            const auto own = platform::own_cgroup();
            const auto own_unit = own ? service_unit_of_cgroup(*own) : std::nullopt;
            if (unit != own_unit) {
                if (*unit == kGatewayUnit && survey.unit.ours) {
                    if (survey.unit.manager == UnitSurvey::Manager::silent) {
                        process.comeback = Comeback::unknown;
                        process.comeback_unit = *unit;
                        return;
                    }
                    // Stopped through its manager before anything else; what is left is no main
                    // process of it, and the manager does not start it again.
                } else {
                    // The unit's manager restarts only its main process, and only with a Restart=
                    // other than "no"; a unit that runs this program (its desktop autostart)
                    // restarts the program, not the gateway.
                    const auto asked = ask_unit(runner, *unit, kOtherUnitLimit);
                    if (!asked && asked.error().timed_out) {
                        process.comeback = Comeback::unknown;
                        process.comeback_unit = *unit;
                        return;
                    }
                    if (asked && asked->restart != "no" && !asked->restart.empty() && !runs_this_program(asked->exec) &&
                        asked->main_pid != 0 && asked->main_pid == process.pid) {
                        process.comeback = Comeback::other_unit;
                        process.comeback_unit = *unit;
                        return;
                    }
                    if (!asked) {
                        // No manager to ask (no systemctl, no bus): a unit's group says a manager
                        // runs it, which may start it again. One that answered nothing usable: the
                        // same, unknown.
                        process.comeback = asked.error().unreachable ? Comeback::other_unit : Comeback::unknown;
                        process.comeback_unit = *unit;
                        return;
                    }
                }
            }
        }
    // Otherwise the parent of the topmost process of ours above the listener: the program
    // itself, the init process or the one that adopts orphans did not start it to keep it up.
    const auto self = static_cast<std::uint32_t>(::getpid());
    auto current = *details;
    for (int step = 0; step < kAncestorSteps; ++step) {
        // The program started the recorded gateway: whoever is its parent now adopted it.
        if (survey.record && current.pid == survey.record->pid && current.start_ticks == survey.record->start_ticks)
            return;
        const std::uint32_t parent = current.ppid;
        if (parent == 0 || parent == 1 || parent == self) return;
        if (const auto reaper = platform::orphan_reaper(); reaper && parent == *reaper) return;
        const auto up = table.describe(parent);
        if (!up || !is_deployment_process(table, *up, survey.home)) {
            process.comeback = Comeback::parent;
            process.comeback_pid = parent;
            process.comeback_ticks = up ? up->start_ticks : 0;
            process.comeback_label = up ? process_label(*up) : std::string();
            return;
        }
        current = *up;
    }
}

void AnswerMisses::note(std::uint32_t pid, std::uint64_t start_ticks, bool answered, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.pid == pid && e.start_ticks == start_ticks; });
    if (answered) {
        if (it != entries_.end()) entries_.erase(it);
        return;
    }
    if (it == entries_.end()) {
        // A handful of gateways at most; the oldest goes first should many ever come.
        if (entries_.size() >= 32) entries_.erase(entries_.begin());
        entries_.push_back({pid, start_ticks, now, 1});
        return;
    }
    ++it->count;
}

bool AnswerMisses::hung(std::uint32_t pid, std::uint64_t start_ticks, const HungRule& rule,
                        Clock::time_point now) const {
    const std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e.pid == pid && e.start_ticks == start_ticks) return e.count >= rule.misses && now - e.first >= rule.over;
    return false;
}

AnswerMisses& answer_misses() {
    static AnswerMisses misses;
    return misses;
}

std::optional<std::vector<std::string>> own_scope_prefix(platform::ProcessRunner& runner,
                                                         std::chrono::milliseconds limit) {
    const auto own = platform::own_cgroup();
    if (!own || own->find("/user@") == std::string::npos) return std::nullopt;
    const std::vector<std::string> prefix = {"systemd-run", "--user", "--scope", "--quiet", "--collect", "--"};
    platform::Command trial;
    trial.program = prefix.front();
    trial.args.assign(prefix.begin() + 1, prefix.end());
    trial.args.push_back("true");
    const auto out = runner.run(trial, platform::RunOptions::within(limit));
    if (!out || !out->success()) return std::nullopt;
    return prefix;
}

GatewaySurvey survey_gateway(platform::ListenerTable& table, platform::ProcessRunner& runner, const fs::path& home,
                             std::uint16_t configured_port, const SurveyOptions& options) {
    GatewaySurvey survey;
    survey.home = home;
    survey.configured_port = configured_port;
    if (!home.empty())
        if (auto doc = load_config_document(tree::config_file(home))) survey.readable_port = gateway_port(*doc);
    survey.unit = survey_unit(runner, home, options.manager_limit);
    // Every ownership judgement below takes the main process from this one answer: none asks the
    // manager again (a silent one would make each wait its limit).
    const std::uint32_t main = survey.unit.up() ? survey.unit.state->main_pid : 0;
    const KnownServiceMain known(main);

    // A status check (no comebacks wanted) takes the record as the process it names, by its id,
    // start time, executable and script: it reads only that process, as it does for the unit's
    // main process below. A lifecycle step vets it whole and removes a record that lies.
    const bool quick = !options.comebacks;
    if (!home.empty()) {
        if (quick) {
            if (auto start = recorded_gateway_start(home); start && start->pid != 0)
                if (const auto details = table.describe(start->pid); details && is_recorded_start(*details, *start))
                    survey.record = start;
        } else {
            auto vetted = vet_recorded_start(table, home);
            survey.record = vetted.ours;
            survey.record_refused = std::move(vetted.refused);
        }
    }
    const auto add_port = [&](std::uint16_t port) {
        if (port != 0 && std::find(survey.ports.begin(), survey.ports.end(), port) == survey.ports.end())
            survey.ports.push_back(port);
    };
    add_port(configured_port);
    if (survey.unit.ours && survey.unit.port) add_port(*survey.unit.port);
    if (options.also_port) add_port(*options.also_port);
    // Wherever the program's own gateway listens: OpenClaw restarts it inside the same process,
    // on the port it had, when its configuration's port changes.
    // (A status check whose recorded gateway holds the configured port looks no further.)
    if (survey.record && !(quick && table.holds_listener(survey.record->pid, configured_port)))
        for (const auto port : table.listening_ports(survey.record->pid)) {
            if (!survey.record_port) survey.record_port = port;
            add_port(port);
        }

    // The processes known by a record (the program's own gateway, the unit's main process) are
    // asked first, each by its own descriptors; a status check walks every process only for a
    // port neither holds.
    std::vector<std::uint32_t> known_pids;
    if (survey.record) known_pids.push_back(survey.record->pid);
    if (main != 0) known_pids.push_back(main);
    for (const auto port : survey.ports) {
        std::vector<std::uint32_t> holders;
        if (quick)
            for (const auto pid : known_pids)
                if (table.holds_listener(pid, port)) holders.push_back(pid);
        if (holders.empty()) holders = table.listener_pids(port);
        for (const auto pid : holders) {
            if (pid == 0) continue;
            auto known_one = std::find_if(survey.processes.begin(), survey.processes.end(),
                                          [&](const SurveyedProcess& p) { return p.pid == pid; });
            if (known_one != survey.processes.end()) {
                if (!known_one->listens_on(port)) known_one->ports.push_back(port);
                continue;
            }
            SurveyedProcess p;
            p.pid = pid;
            p.ports = {port};
            if (auto details = table.describe(pid)) {
                p.known = true;
                p.start_ticks = details->start_ticks;
                p.label = process_label(*details);
                const bool by_record =
                    quick && std::find(known_pids.begin(), known_pids.end(), pid) != known_pids.end();
                p.ours = by_record || is_deployment_process(table, *details, home);
                p.service_main = p.ours && descends_from(table, pid, main);
                p.recorded = p.ours && survey.record && recorded_or_below(table, *details, *survey.record);
            }
            survey.processes.push_back(std::move(p));
        }
    }
    // The recorded gateway still starting holds no port yet; it is this deployment's all the same.
    // So is the recorded process above a listening worker of its own: ending it ends the worker.
    if (survey.record && std::none_of(survey.processes.begin(), survey.processes.end(),
                                      [&](const SurveyedProcess& p) { return p.pid == survey.record->pid; })) {
        SurveyedProcess p;
        p.pid = survey.record->pid;
        p.start_ticks = survey.record->start_ticks;
        p.known = true;
        p.ours = true;
        p.recorded = true;
        p.service_main = descends_from(table, p.pid, main);
        if (auto details = table.describe(p.pid)) p.label = process_label(*details);
        survey.processes.push_back(std::move(p));
    }
    if (options.comebacks)
        for (auto& p : survey.processes)
            if (p.ours) find_comeback(table, runner, survey, p);
    return survey;
}

}  // namespace vantrix::core
