#include "commands/cleanup.hpp"

#include "base/heartbeat.hpp"
#include "base/path_text.hpp"
#include "base/strict_json.hpp"
#include "bridge/context.hpp"
#include "bridge/records.hpp"
#include "commands/cli_gateway.hpp"
#include "deployment/child_output.hpp"
#include "deployment/child_process.hpp"
#include "deployment/command_links.hpp"
#include "deployment/gateway_port.hpp"
#include "deployment/gateway_process.hpp"
#include "deployment/gateway_service.hpp"
#include "deployment/home.hpp"
#include "deployment/install_root.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/openclaw_config.hpp"
#include "deployment/openclaw_npm.hpp"
#include "deployment/process_scan.hpp"
#include "deployment/user_path.hpp"
#include "platform/environment.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"
#include "platform/folder_handle.hpp"
#include "platform/local_time.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

// Removal of an earlier deployment in six logged steps. Every place it acts on derives from
// HOME (the default install root, OpenClaw's folders, the processes running from that root),
// from the install root the wizard last used (only what the install record says the program
// put there: see InstallRecord), or from
// the program's own settings (the user PATH in the registry stand-in, the user's systemd
// folders below HOME, where OpenClaw writes its unit, and XDG_CONFIG_HOME); nothing is a fixed
// path of some machine. Each line
// says what happened: "✗" for what was removed, "✓" when a step found nothing, and a
// line beginning with "⚠️ " for what could not be removed. The counts are of what was removed.
namespace vantrix::commands::cleanup {
namespace {

namespace fs = std::filesystem;
using bridge::emit_log;
using core::path_exists;
using core::path_text;

constexpr std::string_view kRule = "========================================";
constexpr std::string_view kWord = "openclaw";
constexpr double kBytesPerMb = 1024.0 * 1024.0;
constexpr std::string_view kBackupSuffix = ".bak-";
// Further backups taken in the same second get "-2", "-3", ...
constexpr int kBackupAttempts = 100;
// The folder beside the data backup that receives the unit files of others.
constexpr std::string_view kUnitsAsideSuffix = "-systemd";
constexpr std::uint32_t kAsideFolderMode = 0700;
constexpr std::size_t kUnitFileLimit = 64 * 1024;

std::mutex& bounds_mutex() {
    static std::mutex m;
    return m;
}
RemovalBounds& bounds_store() {
    static RemovalBounds b;
    return b;
}
RemovalBounds current_bounds() {
    const std::lock_guard lock(bounds_mutex());
    return bounds_store();
}

std::int64_t whole_seconds(std::chrono::milliseconds d) { return (d.count() + 999) / 1000; }

// A time of the removal's clock as a real wait: the removal's clock runs `speed` times faster.
std::chrono::milliseconds real_time(std::chrono::milliseconds d, double speed) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d / speed);
}

// The user's service manager as one removal asks it: every run bounded by its own limit and by
// what is left of the removal's whole allowance, with a line every heartbeat while it waits.
// Once a run passes its limit the manager is taken as not answering, and nothing more is asked
// of it: nothing would change by waiting again.
class ServiceManager {
public:
    struct Failure {
        std::string text;
        bool hung = false;  // it did not answer in time (else: systemctl could not be run)
    };

    ServiceManager(bridge::Context& ctx, const RemovalBounds& bounds)
        : ctx_(ctx), bounds_(bounds), started_(std::chrono::steady_clock::now()) {}

    std::expected<platform::RunOutput, Failure> run(std::vector<std::string> args, std::chrono::milliseconds limit) {
        std::string what = "systemctl --user";
        for (const auto& a : args)
            if (a != "--") what += " " + a;
        if (silent_) return std::unexpected(Failure{fmt::format("{}: 未运行，{}", what, *silent_), true});
        const auto left = bounds_.systemctl_total - spent();
        if (left <= std::chrono::milliseconds::zero()) {
            silent_ =
                fmt::format("用户服务管理器在 {} 秒内未完成清理所需的操作", whole_seconds(bounds_.systemctl_total));
            return std::unexpected(Failure{fmt::format("{}: 未运行，{}", what, *silent_), true});
        }
        limit = std::min(limit, left);
        const auto options = platform::RunOptions::within(real_time(limit, bounds_.clock_speed));
        std::expected<platform::RunOutput, std::string> out;
        {
            const core::Heartbeat beat(bridge::log_to(ctx_.events), what, bounds_.heartbeat, bounds_.clock_speed);
            out = ctx_.platform.processes->run(core::systemctl_user(std::move(args)), options);
        }
        if (!out) return std::unexpected(Failure{out.error(), false});
        if (out->timed_out || out->stalled) {
            silent_ = fmt::format("用户服务管理器未应答 ({} 超过 {} 秒未结束)", what, whole_seconds(limit));
            return std::unexpected(
                Failure{fmt::format("{} 超过 {} 秒未结束，已终止", what, whole_seconds(limit)), true});
        }
        return std::move(*out);
    }

    // Whether a run failed only because there is no systemctl to run.
    friend bool no_manager(const std::expected<platform::RunOutput, Failure>& out) { return !out && !out.error().hung; }
    // Whether a run was not answered (or not made, the manager being silent already).
    friend bool unanswered(const std::expected<platform::RunOutput, Failure>& out) { return !out && out.error().hung; }

    // Why the manager is no longer asked, once it did not answer.
    const std::optional<std::string>& silent() const { return silent_; }

    // The cause of a run that did not succeed: the failure, or systemctl's own words.
    static std::string cause(const std::expected<platform::RunOutput, Failure>& out) {
        if (!out) return out.error().text;
        const auto words = core::trim_blank(out->stderr_text);
        if (!words.empty()) return std::string(core::output_excerpt(words));
        return out->signal != 0 ? fmt::format("被信号 {} 终止", out->signal) : fmt::format("退出码 {}", out->exit_code);
    }

private:
    // The time since the removal began, on its clock.
    std::chrono::milliseconds spent() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>((std::chrono::steady_clock::now() - started_) *
                                                                     bounds_.clock_speed);
    }

    bridge::Context& ctx_;
    RemovalBounds bounds_;
    std::chrono::steady_clock::time_point started_;
    std::optional<std::string> silent_;
};

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool mentions_openclaw(std::string_view s) { return lower_ascii(s).find(kWord) != std::string::npos; }

bool lexists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// What one step did: items removed, and items that could not be.
struct Tally {
    std::uint32_t cleaned = 0;
    std::uint32_t failed = 0;
    Tally& operator+=(const Tally& o) {
        cleaned += o.cleaned;
        failed += o.failed;
        return *this;
    }
};

constexpr std::string_view kNoHomeText = "无法确定用户主目录（HOME 未设置或不是绝对路径），未清理旧的 OpenClaw 部署";

// Removes what is at the path (a folder with everything below it), walking down by folder
// handles: a link inside goes itself and is never followed, also one put there while the walk
// runs. The folder that holds the path is the caller's (the home, or one below it). The error is
// the cause.
std::expected<void, std::string> remove_path(const fs::path& p) {
    if (!lexists(p)) return {};
    auto parent = platform::FolderHandle::open(p.parent_path(), platform::LastLink::follow);
    if (!parent) return std::unexpected(parent.error().message);
    if (auto removed = parent->remove_child(p.filename().string()); !removed)
        return std::unexpected(removed.error().message);
    return {};
}

// What a step says while one of its long waits lasts: its name, and how often.
struct Beat {
    std::string_view step;
    std::chrono::milliseconds every;
    double speed = 1.0;  // of the removal's clock
};

// Runs `work` with a line every `beat.every` that the step still runs. The heartbeat ends with
// the work, before the caller says how it went: no such line follows a result.
template <typename Work>
auto beating(bridge::Context& ctx, const Beat& beat, Work&& work) {
    const core::Heartbeat heartbeat(bridge::log_to(ctx.events), std::string(beat.step), beat.every, beat.speed);
    return std::forward<Work>(work)();
}

// The bytes stored at the path: a file's size, a folder's content (never through a link).
std::uint64_t stored_size(const fs::path& p) {
    auto parent = platform::FolderHandle::open(p.parent_path(), platform::LastLink::follow);
    return parent ? parent->child_size(p.filename().string()) : 0;
}

// ".openclaw.bak-YYYYMMDD-HHMMSS" beside the folder, one that does not exist yet.
std::optional<fs::path> backup_path(const fs::path& folder) {
    const std::time_t now = std::time(nullptr);
    const std::tm local = platform::local_time(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = folder.filename().string() + std::string(kBackupSuffix) + stamp;
    for (int i = 1; i <= kBackupAttempts; ++i) {
        const fs::path candidate = folder.parent_path() / (i == 1 ? base : fmt::format("{}-{}", base, i));
        if (!lexists(candidate)) return candidate;
    }
    return std::nullopt;
}

// The install root the user chose, with the record of what the program put there, read once
// before anything goes.
struct ChosenTree {
    fs::path root;
    std::optional<core::InstallRecord> record;  // nothing: no record, or an unreadable one
    std::optional<std::string> unreadable;      // the cause when the record could not be read
};

std::optional<ChosenTree> chosen_tree(const fs::path& home) {
    auto root = core::chosen_install_root(home);
    if (!root) {
        // A remembered root that no longer reads as an install tree (its tools folder made a
        // link, say) is still looked at while the install record names it: the removal then
        // judges the folder itself, and refuses it with a line when it must.
        root = core::remembered_install_root_path();
        if (!root || core::same_root(*root, core::tree::default_install_root(home))) return std::nullopt;
        if (const auto record = core::read_install_record(*root); record && !*record) return std::nullopt;
    }
    ChosenTree chosen{*root, std::nullopt, std::nullopt};
    if (auto record = core::read_install_record(*root))
        chosen.record = std::move(*record);
    else
        chosen.unreadable = std::move(record.error());
    return chosen;
}

// Why the removal does not act in a folder of the chosen tree, opened without following a link:
// nothing when it may. A folder of another account, or one that others may write into, may have
// been changed by them. Missing folders are the caller's.
std::optional<std::string> refusal(const std::expected<platform::FolderHandle, platform::FileError>& opened,
                                   bool vetted) {
    if (!opened) {
        if (opened.error().code == ELOOP) return std::string("是链接");
        if (opened.error().code == ENOTDIR) return std::string("不是文件夹");
        return fmt::format("无法打开: {}", opened.error().message);
    }
    if (!vetted) return std::nullopt;
    const auto info = opened->info();
    if (!info) return fmt::format("无法读取: {}", info.error().message);
    if (!info->owned) return std::string("不属于当前用户");
    if (info->writable_by_others) return std::string("可被其他用户写入");
    return std::nullopt;
}

bool is_missing(const std::expected<platform::FolderHandle, platform::FileError>& opened) {
    return !opened && opened.error().code == ENOENT;
}

// Whether the chosen root and its tools folder are folders the removal may act in (refusal).
bool is_safe_tree(const fs::path& root) {
    const auto opened = platform::FolderHandle::open(root, platform::LastLink::refuse);
    if (refusal(opened, true)) return false;
    const auto tools = opened->open_child(core::tree::kToolsDir);
    return !is_missing(tools) && !refusal(tools, true);
}

// The portable Node.js folders the install record names in the chosen root's tools folder: the
// one its node came from and those it created. A tools folder that is a link holds nothing of
// the program's (its entries lie elsewhere).
std::vector<fs::path> recorded_node_folders(const std::optional<ChosenTree>& chosen) {
    std::vector<fs::path> out;
    if (!chosen || !chosen->record || !is_safe_tree(chosen->root)) return out;
    const fs::path tools = core::tree::root_tools_dir(chosen->root);
    std::vector<std::string> names;
    if (chosen->record->node) names.push_back(*chosen->record->node);
    for (const auto& path : chosen->record->tools)
        if (path.find('/') == std::string::npos) names.push_back(path);
    for (const auto& name : names)
        if (std::find(out.begin(), out.end(), tools / name) == out.end()) out.push_back(tools / name);
    return out;
}

// Whether the process still runs as the one that was listed (a `start_ticks` of 0: any process
// under that id). One that is gone by the time it was to be ended (a service manager ended it
// meanwhile) is no failure of the removal.
bool still_running(platform::ListenerTable& table, std::uint32_t pid, std::uint64_t start_ticks) {
    const auto now = table.describe(pid);
    return now && (start_ticks == 0 || now->start_ticks == start_ticks);
}

// --- The user's systemd units, and which of them are this deployment's ---------------------

// The user unit folders: where OpenClaw writes (below HOME) and where XDG_CONFIG_HOME points.
std::vector<fs::path> unit_dirs(const fs::path& home) {
    std::vector<fs::path> dirs = {core::gateway_unit_dir(home)};
    const fs::path xdg = platform::xdg_config_home() / "systemd" / "user";
    if (xdg.lexically_normal() != dirs.front().lexically_normal()) dirs.push_back(xdg);
    return dirs;
}

// The unit name a file stands for: "openclaw-gateway.service.bak" is a copy, no unit.
bool is_unit_name(std::string_view name) {
    for (std::string_view kind : {".service", ".timer", ".socket", ".path", ".target"})
        if (name.ends_with(kind)) return true;
    return false;
}

std::string_view trim_view(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// The values of every `ExecStart=` of a unit text's [Service] section, in order (continued lines
// joined); an empty value is systemd's reset of the list before it.
std::vector<std::string> exec_start_values(std::string_view text) {
    std::vector<std::string> out;
    bool in_service = false;
    const auto take = [&](std::string_view line) {
        line = trim_view(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') return;
        if (line.front() == '[') {
            in_service = line == "[Service]";
            return;
        }
        const auto eq = line.find('=');
        if (!in_service || eq == std::string_view::npos || trim_view(line.substr(0, eq)) != "ExecStart") return;
        out.emplace_back(trim_view(line.substr(eq + 1)));
    };
    std::string logical;
    for (auto line : core::split_output_lines(text)) {
        if (!line.empty() && line.back() == '\\') {
            logical.append(line.substr(0, line.size() - 1)).push_back(' ');
            continue;
        }
        logical.append(line);
        take(logical);
        logical.clear();
    }
    if (!logical.empty()) take(logical);
    return out;
}

using CommandLines = std::vector<std::vector<std::string>>;

// What systemd runs for ExecStart= values in the order it reads them.
void apply_exec_values(CommandLines& lines, const std::vector<std::string>& values) {
    for (const auto& v : values) {
        if (v.empty())
            lines.clear();
        else if (auto exec = core::parse_exec_start("[Service]\nExecStart=" + v + "\n"); !exec.empty())
            lines.push_back(std::move(exec));
    }
}

// The drop-ins of a unit in the user's unit folders ("<unit>.d/*.conf"), in the order systemd
// applies them (by file name; the first folder's file of a name hides a later one's).
std::vector<fs::path> unit_drop_ins(const std::vector<fs::path>& dirs, const std::string& unit) {
    constexpr std::size_t kDropInLimit = 256;
    std::map<std::string, fs::path> by_name;
    for (const auto& dir : dirs) {
        std::error_code ec;
        std::size_t seen = 0;
        for (fs::directory_iterator it(dir / (unit + ".d"), ec), end; !ec && it != end && seen < kDropInLimit;
             it.increment(ec), ++seen) {
            const auto name = it->path().filename().string();
            if (name.ends_with(".conf")) by_name.emplace(name, it->path());
        }
    }
    std::vector<fs::path> out;
    for (auto& [_, path] : by_name) out.push_back(std::move(path));
    return out;
}

// A unit's effective ExecStart as its files say: the unit file's, then its drop-ins'.
CommandLines effective_exec_start_on_disk(const std::vector<fs::path>& dirs, const std::string& unit,
                                          std::string_view unit_text) {
    CommandLines lines;
    apply_exec_values(lines, exec_start_values(unit_text));
    for (const auto& drop_in : unit_drop_ins(dirs, unit))
        if (auto text = platform::read_regular_file(drop_in, kUnitFileLimit))
            apply_exec_values(lines, exec_start_values(*text));
    return lines;
}

// A unit's ExecStart as `systemctl show` reports it: "{ path=… ; argv[]=<arguments> ; … }" for
// each command (the arguments joined by blanks).
CommandLines exec_start_as_reported(std::string_view value) {
    constexpr std::string_view kArgv = "argv[]=";
    CommandLines lines;
    for (std::size_t at = value.find(kArgv); at != std::string_view::npos; at = value.find(kArgv, at)) {
        at += kArgv.size();
        const auto end = value.find(" ;", at);
        const auto argv = value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        std::vector<std::string> exec;
        for (std::size_t i = 0; i < argv.size();) {
            const auto next = argv.find(' ', i);
            if (next != i)
                exec.emplace_back(argv.substr(i, next == std::string_view::npos ? argv.size() - i : next - i));
            if (next == std::string_view::npos) break;
            i = next + 1;
        }
        if (!exec.empty()) lines.push_back(std::move(exec));
    }
    return lines;
}

// Every command runs this deployment's OpenClaw (OpenClaw's unit runs in the home folder).
bool runs_only_deployment(const CommandLines& lines, const fs::path& home) {
    return !lines.empty() && std::all_of(lines.begin(), lines.end(), [&](const std::vector<std::string>& exec) {
        return core::exec_points_into_deployment(exec, home, home);
    });
}

// One entry of a unit folder whose name holds "openclaw".
struct UnitEntry {
    fs::path file;
    std::string name;
    enum class Kind {
        unit,   // a unit file (a regular file or a link to one)
        wants,  // a link in a ".wants" folder, which enabling made
        other,  // anything else: OpenClaw's ".bak" copies, drop-in folders, ...
    } kind = Kind::other;
    // A unit file of this folder (no link the user put there) whose effective ExecStart (its
    // drop-ins applied, and as the service manager reports it when it answers) runs only this
    // deployment's OpenClaw, judged before anything of the deployment is removed.
    bool ours = false;
};

// What the removal knows of the units before it acts: the entries on disk, and the manager's
// word on them once asked.
struct UnitPlan {
    std::vector<UnitEntry> entries;
    // The state of this deployment's gateway unit as the manager reported it; nothing when it
    // was not asked, did not answer or there is none.
    std::optional<core::ServiceState> gateway_state;
    // Why the manager gave no answer when it was asked and did not answer in time.
    std::optional<std::string> unanswered;

    const UnitEntry* gateway_unit(const fs::path& home) const {
        for (const auto& e : entries)
            if (e.kind == UnitEntry::Kind::unit && e.file == core::gateway_unit_file(home)) return &e;
        return nullptr;
    }
};

// The entries of the user's unit folders (and of their ".wants" folders) whose name holds
// "openclaw", each judged by its files while the deployment is still in place.
std::vector<UnitEntry> units_on_disk(const fs::path& home) {
    constexpr std::size_t kEntryLimit = 4096;
    std::vector<UnitEntry> out;
    std::size_t seen = 0;
    const auto dirs = unit_dirs(home);
    for (const auto& dir : dirs) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end && seen < kEntryLimit;
             it.increment(ec), ++seen) {
            const auto name = it->path().filename().string();
            std::error_code st;
            if (name.ends_with(".wants") && it->is_directory(st) && !it->is_symlink(st)) {
                std::error_code inner;
                for (fs::directory_iterator w(it->path(), inner), wend; !inner && w != wend && seen < kEntryLimit;
                     w.increment(inner), ++seen) {
                    const auto link = w->path().filename().string();
                    if (mentions_openclaw(link)) out.push_back({w->path(), link, UnitEntry::Kind::wants, false});
                }
                continue;
            }
            if (!mentions_openclaw(name)) continue;
            UnitEntry entry{it->path(), name, UnitEntry::Kind::other, false};
            if (is_unit_name(name) && !it->is_directory(st)) {
                entry.kind = UnitEntry::Kind::unit;
                // A link to a unit elsewhere is the user's (`systemctl link`): never judged by
                // what it points to.
                if (!it->is_symlink(st))
                    if (auto text = platform::read_regular_file(it->path(), kUnitFileLimit))
                        entry.ours = runs_only_deployment(effective_exec_start_on_disk(dirs, name, *text), home);
            }
            out.push_back(std::move(entry));
        }
    }
    return out;
}

// Asks the manager once for the units on disk: their state and their effective ExecStart as it
// loaded them. A unit it loaded with another command than its files say is not ours.
void ask_manager_about_units(ServiceManager& manager, const RemovalBounds& bounds, const fs::path& home,
                             UnitPlan& plan) {
    std::vector<std::string> names;
    for (const auto& e : plan.entries)
        if (e.kind == UnitEntry::Kind::unit && std::find(names.begin(), names.end(), e.name) == names.end())
            names.push_back(e.name);
    if (names.empty()) return;
    std::sort(names.begin(), names.end());
    std::vector<std::string> args = {"show", "-p", "Id,LoadState,ActiveState,SubState,MainPID,ExecStart", "--"};
    args.insert(args.end(), names.begin(), names.end());
    const auto shown = manager.run(std::move(args), bounds.query_limit);
    if (unanswered(shown)) plan.unanswered = shown.error().text;
    if (!shown || !shown->success()) return;
    // One block per unit, in the order asked, blank lines between.
    std::vector<std::string> blocks(1);
    for (auto line : core::split_output_lines(shown->stdout_text)) {
        if (trim_view(line).empty()) {
            if (!blocks.back().empty()) blocks.emplace_back();
            continue;
        }
        blocks.back().append(line).push_back('\n');
    }
    if (blocks.back().empty()) blocks.pop_back();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::string id = i < names.size() ? names[i] : std::string();
        std::string exec;
        for (auto line : core::split_output_lines(blocks[i])) {
            if (line.starts_with("Id=")) id = std::string(line.substr(3));
            if (line.starts_with("ExecStart=")) exec = std::string(line.substr(10));
        }
        const auto state = core::parse_service_show(blocks[i]);
        if (id == core::kGatewayUnit) plan.gateway_state = state;
        const auto reported = exec_start_as_reported(exec);
        if (!state.loaded() || reported.empty()) continue;
        const bool ours = runs_only_deployment(reported, home);
        for (auto& e : plan.entries)
            if (e.kind == UnitEntry::Kind::unit && e.name == id) e.ours = e.ours && ours;
    }
}

// What a removal could not ask of a manager that did not answer, for the next chance.
struct SkippedWork {
    std::vector<std::string> stop;
    std::vector<std::string> disable;
    bool daemon_reload = false;
    std::vector<std::string> reset_failed;
    bool empty() const { return stop.empty() && disable.empty() && !daemon_reload && reset_failed.empty(); }
};

void add_unit(std::vector<std::string>& to, const std::string& unit) {
    if (std::find(to.begin(), to.end(), unit) == to.end()) to.push_back(unit);
}

// --- Step 1: processes -----------------------------------------------------------------

// OpenClaw's own service would start the gateway again from the tree about to be deleted: it
// is stopped before any process is ended. Its unit goes in step 5.
Tally stop_gateway_service(bridge::Context& ctx, ServiceManager& manager, const RemovalBounds& bounds,
                           const fs::path& home, const UnitPlan& plan, SkippedWork& skipped, bool& found) {
    Tally t;
    // Ours by its effective command: a unit under this name that runs another installation's
    // OpenClaw (a global one, say), or one the user linked in, is step 5's alone and keeps running.
    const auto* unit = plan.gateway_unit(home);
    if (!unit || !unit->ours) return t;
    const std::string name(core::kGatewayUnit);
    if (plan.unanswered) {
        found = true;
        ++t.failed;
        add_unit(skipped.stop, name);
        emit_log(ctx.events, fmt::format("⚠️ 无法停止后台服务 {}: {}", name, *plan.unanswered));
        return t;
    }
    // No systemctl, or no user manager to ask: no service runs.
    if (!plan.gateway_state || !plan.gateway_state->loaded() || !plan.gateway_state->up()) return t;
    found = true;
    emit_log(ctx.events, fmt::format("正在停止后台服务 {}...", name));
    const auto stopped = manager.run({"stop", "--", name}, bounds.stop_limit);
    if (stopped && stopped->success()) {
        emit_log(ctx.events, fmt::format("  ✗ 已停止后台服务 {}", name));
        ++t.cleaned;
    } else {
        if (unanswered(stopped)) add_unit(skipped.stop, name);
        emit_log(ctx.events, fmt::format("⚠️ 无法停止后台服务 {}: {}", name, ServiceManager::cause(stopped)));
        ++t.failed;
    }
    return t;
}

// Whether `pid` still holds the port: a listed listener that could not be ended but has ended
// meanwhile (and whose id another process may have taken since) is no failure of the removal.
bool still_listens(platform::ListenerTable& table, std::uint16_t port, std::uint32_t pid) {
    const auto pids = table.listener_pids(port);
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

Tally cleanup_stop_processes(bridge::Context& ctx, ServiceManager& manager, const RemovalBounds& bounds,
                             const fs::path& home, UnitPlan& plan, SkippedWork& skipped) {
    const auto lifecycle = cli::gateway_lifecycle_lock();  // no start or stop of the gateway meanwhile
    bool found = false;
    ask_manager_about_units(manager, bounds, home, plan);
    Tally t = stop_gateway_service(ctx, manager, bounds, home, plan, skipped, found);
    auto& table = *ctx.platform.listeners;
    std::vector<std::uint32_t> ended;

    // (a) The gateway: this deployment's OpenClaw on the port of OpenClaw's configuration.
    // Another program that listens there is not the deployment's and keeps running.
    std::optional<std::uint16_t> port;
    if (auto doc = core::load_config_document(core::tree::config_file(home))) port = core::gateway_port(*doc);
    if (port) {
        emit_log(ctx.events, fmt::format("正在停止 Gateway 进程 (端口 {})...", *port));
        const auto stop = core::stop_deployment_listeners(table, *port, home);
        ended = stop.ended;
        for (const auto pid : stop.failed) {
            if (!still_listens(table, *port, pid)) continue;
            found = true;
            ++t.failed;
            emit_log(ctx.events, fmt::format("⚠️ 无法终止 Gateway 进程 (端口 {}, PID {})", *port, pid));
        }
        if (stop.other_program)
            emit_log(ctx.events,
                     fmt::format("⚠️ 端口 {} 上的 {} 不是本部署的 OpenClaw，未终止它", *port, *stop.other_program));
        if (!stop.ended.empty()) {
            found = true;
            emit_log(ctx.events, fmt::format("  ✗ 已终止 Gateway 进程 (端口 {})", *port));
            ++t.cleaned;
        }
    }
    // The gateway this program started, by its start record (on another port, or not
    // listening yet), while it still runs as that process and is the deployment's.
    if (const auto recorded = core::vet_recorded_start(table, home);
        recorded.ours && std::find(ended.begin(), ended.end(), recorded.ours->pid) == ended.end()) {
        found = true;
        if (core::end_process_tree(table, recorded.ours->pid)) {
            ended.push_back(recorded.ours->pid);
            core::forget_gateway_start(home, recorded.ours->pid);
            emit_log(ctx.events, fmt::format("  ✗ 已终止 Gateway 进程 (PID {})", recorded.ours->pid));
            ++t.cleaned;
        } else if (still_running(table, recorded.ours->pid, recorded.ours->start_ticks)) {
            ++t.failed;
            emit_log(ctx.events, fmt::format("⚠️ 无法终止 Gateway 进程 (PID {})", recorded.ours->pid));
        }
    }

    // (b) OpenClaw's other processes: a node that runs a script of the deployment's package (the
    // gateway's workers, a gateway started another way), with what descends from it. A node
    // program of the user's keeps running, also one on the deployment's node (the installation
    // puts that node first on the PATH) and one lying in the install root.
    const auto packages = core::deployment_package_dirs(home);
    const auto all = table.user_processes();
    for (const auto pid : std::vector<std::uint32_t>(ended))
        for (const auto kin : core::descendants_of(pid, all)) ended.push_back(kin);
    std::uint32_t nodes = 0;
    for (const auto& process : all) {
        if (std::find(ended.begin(), ended.end(), process.pid) != ended.end()) continue;
        if (!core::runs_deployment_package(process, packages)) continue;
        const auto kin = core::descendants_of(process.pid, all);
        if (core::end_process_tree(table, process.pid)) {
            found = true;
            ++nodes;
            ended.push_back(process.pid);
            ended.insert(ended.end(), kin.begin(), kin.end());
        } else if (still_running(table, process.pid, process.start_ticks)) {
            found = true;
            ++t.failed;
            emit_log(ctx.events, fmt::format("⚠️ 无法终止 OpenClaw node 进程 (PID {})", process.pid));
        }
    }
    if (nodes > 0) emit_log(ctx.events, fmt::format("  ✗ 已终止 {} 个 OpenClaw node 进程", nodes));
    t.cleaned += nodes;

    if (!found) emit_log(ctx.events, "  ✓ 未发现运行中的 OpenClaw 进程");
    return t;
}

// --- Step 2: the global npm package ------------------------------------------------------

Tally uninstall_global_package(bridge::Context& ctx, const RemovalBounds& removal, const fs::path& node_dir,
                               const fs::path& package) {
    Tally t;
    const fs::path npm = core::tree::npm_launcher(node_dir);
    if (!path_exists(npm)) {
        // No npm of this deployment to ask (never the system's): the link goes by hand.
        if (auto r = remove_path(package); r) {
            emit_log(ctx.events, fmt::format("  ✗ 已删除 npm 全局包: {}", path_text(package)));
            ++t.cleaned;
        } else {
            emit_log(ctx.events, fmt::format("⚠️ 删除 npm 全局包失败: {}: {}", path_text(package), r.error()));
            ++t.failed;
        }
        return t;
    }
    // Bounded as the global link is: ended once it makes no progress, and at a total behind that.
    const core::NpmBounds bounds;
    const auto options = platform::RunOptions::until_stalled(bounds.idle_limit, bounds.link_limit);
    std::expected<platform::RunOutput, std::string> out;
    {
        const core::Heartbeat beat(bridge::log_to(ctx.events), "npm uninstall -g", removal.heartbeat,
                                   removal.clock_speed);
        out = ctx.platform.processes->run(
            core::npm_command(
                npm, {"uninstall", "-g", "--prefix", core::npm_prefix_of(node_dir).string(), std::string(kWord)},
                node_dir),
            options);
    }
    if (out && out->success()) {
        emit_log(ctx.events, "  ✗ 已通过 npm uninstall -g 卸载");
        ++t.cleaned;
    } else {
        const auto bound = out ? core::ended_by_bound_text("npm uninstall -g", *out, options) : std::nullopt;
        const std::string why =
            !out    ? out.error()
            : bound ? *bound
                    : fmt::format("退出码 {} {}", out->exit_code, core::output_excerpt(out->stderr_text));
        emit_log(ctx.events, fmt::format("⚠️ npm uninstall -g 失败: {}", why));
        ++t.failed;
    }
    return t;
}

// The portable Node.js folders of this deployment: those the install record names in the
// chosen root, and every one in the default root's tools folder.
std::vector<fs::path> deployment_node_folders(const fs::path& home, const std::optional<ChosenTree>& chosen) {
    std::vector<fs::path> out;
    const auto portable = [](const fs::path& p) {
        return p.filename().string().starts_with(core::tree::kNodeDirPrefix) && core::is_folder(p);
    };
    for (auto& folder : recorded_node_folders(chosen))
        if (portable(folder)) out.push_back(std::move(folder));
    std::error_code ec;
    for (fs::directory_iterator it(core::tree::tools_dir(home), ec), end; !ec && it != end; it.increment(ec))
        if (portable(it->path())) out.push_back(it->path());
    return out;
}

Tally cleanup_npm_global(bridge::Context& ctx, const RemovalBounds& bounds, const fs::path& home,
                         const std::optional<ChosenTree>& chosen) {
    Tally t;
    bool found = false;
    for (const fs::path& folder : deployment_node_folders(home, chosen)) {
        const fs::path node_dir = core::tree::node_dir_of(folder).value_or(folder / "bin");
        const fs::path package = core::tree::global_package_dir(node_dir);
        if (!lexists(package)) continue;
        found = true;
        emit_log(ctx.events, fmt::format("  发现 npm 全局安装: {}", path_text(package)));
        t += uninstall_global_package(ctx, bounds, node_dir, package);
        for (const auto& command : core::tree::openclaw_command_files(node_dir)) {
            if (!lexists(command)) continue;
            std::error_code rm;
            if (!fs::remove(command, rm) && rm) {
                emit_log(ctx.events,
                         fmt::format("⚠️ 删除 {} 失败: {}", path_text(command), platform::os_error_text(rm)));
                ++t.failed;
            }
        }
    }
    if (!found) emit_log(ctx.events, "  ✓ 未发现 npm 全局安装");
    return t;
}

// --- Step 3: configuration and data folders ---------------------------------------------

// OpenClaw's own folder holds the user's configuration, keys, workspace and sessions: it is
// moved aside, not deleted.
Tally move_openclaw_home(bridge::Context& ctx, const fs::path& folder, std::optional<fs::path>& made) {
    Tally t;
    const auto backup = backup_path(folder);
    std::error_code ec;
    if (backup) fs::rename(folder, *backup, ec);
    if (backup && !ec) {
        made = *backup;
        emit_log(ctx.events, fmt::format("  ✗ 已移走配置目录: {}，备份在 {}", path_text(folder), path_text(*backup)));
        ++t.cleaned;
    } else {
        const std::string why = backup ? platform::os_error_text(ec) : platform::os_error_text(EEXIST);
        emit_log(ctx.events, fmt::format("⚠️ 无法移走配置目录 {}: {}", path_text(folder), why));
        ++t.failed;
    }
    return t;
}

Tally report_removal(bridge::Context& ctx, const std::expected<void, std::string>& r, std::string_view done,
                     std::string_view failed) {
    Tally t;
    if (r) {
        emit_log(ctx.events, fmt::format("  ✗ {}", done));
        ++t.cleaned;
    } else {
        emit_log(ctx.events, fmt::format("⚠️ {}: {}", failed, r.error()));
        ++t.failed;
    }
    return t;
}

Tally remove_logged(bridge::Context& ctx, const Beat& beat, const fs::path& target, std::string_view done,
                    std::string_view failed) {
    return report_removal(ctx, beating(ctx, beat, [&] { return remove_path(target); }), done, failed);
}

Tally cleanup_config_dirs(bridge::Context& ctx, const RemovalBounds& bounds, const fs::path& home,
                          std::optional<fs::path>& backup) {
    Tally t;
    bool found = false;
    const Beat beat{"清理配置和数据目录", bounds.heartbeat, bounds.clock_speed};
    if (const fs::path own = core::tree::openclaw_home(home); path_exists(own)) {
        found = true;
        t += move_openclaw_home(ctx, own, backup);
    }
    std::vector<fs::path> targets = {home / ".openclawrc", home / "openclawtest"};
#ifdef _WIN32
    if (auto appdata = platform::get_env_text("APPDATA")) targets.push_back(fs::path(*appdata) / kWord);
#endif
    for (const auto& target : targets) {
        if (!path_exists(target)) continue;
        found = true;
        const std::string text = path_text(target);
        t += remove_logged(ctx, beat, target, fmt::format("删除配置目录: {}", text),
                           fmt::format("删除配置目录失败: {}", text));
    }
    if (!found) emit_log(ctx.events, "  ✓ 未发现配置目录");
    return t;
}

// --- Step 4: install folders -------------------------------------------------------------

std::string size_text(const fs::path& target, std::uint64_t bytes) {
    return fmt::format("{} ({:.1f} MB)", path_text(target), static_cast<double>(bytes) / kBytesPerMb);
}

Tally remove_target(bridge::Context& ctx, const Beat& beat, const fs::path& target) {
    // Measuring a large tree takes as long as deleting it: both are the wait.
    std::string what;
    const auto r = beating(ctx, beat, [&] {
        what = size_text(target, stored_size(target));
        return remove_path(target);
    });
    return report_removal(ctx, r, fmt::format("删除安装目录: {}", what), fmt::format("删除安装目录失败: {}", what));
}

// Removes the entry `name` below an opened folder of the chosen tree, with its line.
Tally remove_target_at(bridge::Context& ctx, const Beat& beat, const platform::FolderHandle& folder,
                       const std::string& name) {
    Tally t;
    const fs::path target = folder.path() / name;
    std::string what;
    const auto removed = beating(ctx, beat, [&] {
        what = size_text(target, folder.child_size(name));
        return folder.remove_child(name);
    });
    if (removed) {
        emit_log(ctx.events, fmt::format("  ✗ 删除安装目录: {}", what));
        ++t.cleaned;
    } else {
        emit_log(ctx.events, fmt::format("⚠️ 删除安装目录失败: {}: {}", what, removed.error().message));
        ++t.failed;
    }
    return t;
}

constexpr std::string_view kOtherFileSystem = "是挂载在其中的另一个文件系统";

void refuse_folder(bridge::Context& ctx, const fs::path& folder, std::string_view why, Tally& t, bool& found) {
    found = true;
    ++t.failed;
    emit_log(ctx.events, fmt::format("⚠️ {} {}，未删除其中的任何内容", path_text(folder), why));
}

// Removes one recorded path below the chosen root's tools folder, walking down its steps by
// handles, then the folders on its way when they are left empty.
void remove_recorded(bridge::Context& ctx, const Beat& beat, const platform::FolderHandle& root,
                     const platform::FolderHandle& tools, const std::string& path, Tally& t, bool& found) {
    const auto steps = core::recorded_steps(path);
    std::vector<platform::FolderHandle> way;
    way.reserve(steps.size());
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        const platform::FolderHandle& at = way.empty() ? tools : way.back();
        auto next = at.open_child(steps[i]);
        if (is_missing(next)) return;
        if (auto why = refusal(next, false)) return refuse_folder(ctx, at.path() / steps[i], *why, t, found);
        if (!next->same_file_system(root)) return refuse_folder(ctx, next->path(), kOtherFileSystem, t, found);
        way.push_back(std::move(*next));
    }
    const platform::FolderHandle& holder = way.empty() ? tools : way.back();
    if (const auto st = holder.child_status(steps.back()); st && st->kind != platform::EntryKind::missing) {
        found = true;
        t += remove_target_at(ctx, beat, holder, steps.back());
    }
    for (std::size_t i = way.size(); i-- > 0;) {
        const platform::FolderHandle& parent = i == 0 ? tools : way[i - 1];
        if (!parent.remove_child_if_empty(steps[i])) break;
    }
}

// What the install record names below a root the user chose: what the installs created in
// "tools" and the archives they installed from in "downloads", then these folders and the root
// itself when they are left empty. Anything else there is the user's and stays, whatever its
// name; without a readable record nothing there goes, and the log says so. Everything below the
// root is reached through folder handles opened without following links, and the root and its
// tools folder are refused when they are links, another account's, or writable by others. True
// when everything recorded is gone.
bool remove_chosen_tree(bridge::Context& ctx, const Beat& beat, const ChosenTree& chosen, Tally& t, bool& found) {
    const std::string root_text = path_text(chosen.root);
    if (!chosen.record) {
        found = true;
        ++t.failed;
        if (chosen.unreadable)
            emit_log(ctx.events, fmt::format("⚠️ 无法读取安装记录 {}: {}，未删除 {} 中的任何内容",
                                             path_text(core::install_record_file()), *chosen.unreadable, root_text));
        else
            emit_log(ctx.events, fmt::format("⚠️ 未找到 {} 的安装记录，未删除其中的任何内容", root_text));
        return false;
    }
    const auto before = t.failed;
    const auto root = platform::FolderHandle::open(chosen.root, platform::LastLink::refuse);
    if (is_missing(root)) return true;
    if (auto why = refusal(root, true)) {
        refuse_folder(ctx, chosen.root, *why, t, found);
        return false;
    }
    const std::string tools_name(core::tree::kToolsDir), downloads_name(core::tree::kDownloadsDir);
    // A tools folder that cannot be trusted keeps the whole tree: the record stays for a later try.
    if (const auto tools = root->open_child(tools_name); !is_missing(tools)) {
        if (auto why = refusal(tools, true)) {
            refuse_folder(ctx, root->path() / tools_name, *why, t, found);
            return false;
        }
        if (!tools->same_file_system(*root)) {
            refuse_folder(ctx, root->path() / tools_name, kOtherFileSystem, t, found);
            return false;
        }
        for (const auto& path : chosen.record->tools) remove_recorded(ctx, beat, *root, *tools, path, t, found);
    }
    // A downloads folder that is a link holds nothing of the program's.
    if (const auto downloads = root->open_child(downloads_name); downloads && !downloads->same_file_system(*root)) {
        refuse_folder(ctx, downloads->path(), kOtherFileSystem, t, found);
    } else if (downloads) {
        for (const auto& name : chosen.record->downloads) {
            if (const auto st = downloads->child_status(name); !st || st->kind == platform::EntryKind::missing)
                continue;
            found = true;
            t += remove_target_at(ctx, beat, *downloads, name);
        }
    }
    root->remove_child_if_empty(tools_name);
    root->remove_child_if_empty(downloads_name);
    if (auto parent = platform::FolderHandle::open(chosen.root.parent_path(), platform::LastLink::follow))
        parent->remove_child_if_empty(chosen.root.filename().string());
    return t.failed == before;
}

Tally cleanup_install_dirs(bridge::Context& ctx, const RemovalBounds& bounds, const fs::path& home,
                           const std::optional<ChosenTree>& chosen) {
    Tally t;
    bool found = false;
    const Beat beat{"清理安装目录", bounds.heartbeat, bounds.clock_speed};
    std::vector<fs::path> targets = {core::tree::default_install_root(home)};
#ifdef _WIN32
    targets.emplace_back("C:\\bhvopenclaw");
#endif
    for (const auto& target : targets) {
        if (!path_exists(target)) continue;
        found = true;
        t += remove_target(ctx, beat, target);
    }
    if (chosen) {
        if (remove_chosen_tree(ctx, beat, *chosen, t, found)) {
            core::forget_install_record(chosen->root);
            core::forget_install_root(chosen->root);
        }
    } else if (!path_exists(core::tree::default_install_root(home))) {
        core::forget_install_root(core::tree::default_install_root(home));
    }
    if (!path_exists(core::tree::default_install_root(home)))
        core::forget_install_record(core::tree::default_install_root(home));
    if (!found) emit_log(ctx.events, "  ✓ 未发现安装目录");
    return t;
}

// --- Step 5: the user's systemd units (the scheduled tasks of this system) ---------------

// Moves unit files that are not this deployment's (and copies OpenClaw made of units) into one
// folder beside the data backup, made for this alone when the first file goes there: a name that
// is taken already (a folder, a file, a link) is never used, and the folder is opened without
// following a link before each move.
class AsideFolder {
public:
    AsideFolder(fs::path home, const std::optional<fs::path>& data_backup)
        : home_(std::move(home)), data_backup_(data_backup) {}

    // Where the file went, or the cause.
    std::expected<fs::path, std::string> move(const fs::path& file) {
        auto made = folder();
        if (!made) return std::unexpected(made.error());
        fs::path target = *folder_ / file.filename();
        for (int i = 2; lexists(target) && i <= kBackupAttempts; ++i)
            target = *folder_ / fmt::format("{}.{}", file.filename().string(), i);
        if (lexists(target)) return std::unexpected(platform::os_error_text(EEXIST));
        std::error_code ec;
        fs::rename(file, target, ec);
        if (ec == std::errc::cross_device_link) {
            // Unit folders on another file system than the home: a copy, then the original goes.
            ec.clear();
            fs::copy(file, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
            if (!ec) fs::remove_all(file, ec);
        }
        if (ec) return std::unexpected(platform::os_error_text(ec));
        return target;
    }

private:
    // The folder, made new on the first call; every call checks that it is still that folder.
    std::expected<fs::path, std::string> folder() {
        if (folder_) {
            if (auto opened = platform::FolderHandle::open(*folder_, platform::LastLink::refuse); !opened)
                return std::unexpected(fmt::format("{}: {}", path_text(*folder_), opened.error().message));
            return *folder_;
        }
        const auto base = data_backup_ ? data_backup_ : backup_path(core::tree::openclaw_home(home_));
        if (!base) return std::unexpected(platform::os_error_text(EEXIST));
        for (int i = 1; i <= kBackupAttempts; ++i) {
            const fs::path candidate =
                base->native() + std::string(kUnitsAsideSuffix) + (i == 1 ? std::string() : fmt::format("-{}", i));
            auto made = platform::make_folder(candidate, kAsideFolderMode);
            if (!made && made.error().code == EEXIST) continue;
            if (!made) return std::unexpected(fmt::format("{}: {}", path_text(candidate), made.error().message));
            auto opened = platform::FolderHandle::open(candidate, platform::LastLink::refuse);
            if (!opened) return std::unexpected(fmt::format("{}: {}", path_text(candidate), opened.error().message));
            folder_ = candidate;
            return candidate;
        }
        return std::unexpected(platform::os_error_text(EEXIST));
    }

    fs::path home_;
    std::optional<fs::path> data_backup_;
    std::optional<fs::path> folder_;
};

Tally cleanup_scheduled_tasks(bridge::Context& ctx, ServiceManager& manager, const RemovalBounds& bounds,
                              const UnitPlan& plan, AsideFolder& aside, SkippedWork& skipped) {
    Tally t;
    // The units the service manager knows, and those on disk (without a user bus it knows none,
    // and a unit left there would start a gateway from a deleted folder at the next login).
    std::vector<std::string> units;
    if (auto out = manager.run({"list-unit-files", "--no-legend", "--plain", "--no-pager"}, bounds.query_limit);
        out && out->success()) {
        for (const auto line : core::split_output_lines(out->stdout_text)) {
            const auto name = line.substr(0, line.find_first_of(" \t"));
            if (!name.empty() && mentions_openclaw(name)) units.emplace_back(name);
        }
    }
    for (const auto& e : plan.entries)
        if (e.kind == UnitEntry::Kind::unit && std::find(units.begin(), units.end(), e.name) == units.end())
            units.push_back(e.name);
    const auto files_of = [&](const std::string& unit) {
        std::vector<const UnitEntry*> out;
        for (const auto& e : plan.entries)
            if (e.kind == UnitEntry::Kind::unit && e.name == unit) out.push_back(&e);
        return out;
    };

    std::vector<std::string> removed_units;
    std::vector<std::string> kept;  // others' units whose files are now beside the data backup
    for (const auto& unit : units) {
        const auto files = files_of(unit);
        const bool ours = std::any_of(files.begin(), files.end(), [](const UnitEntry* e) { return e->ours; });
        if (ours) {
            // This deployment's unit: stopped with its gateway and deleted.
            const auto disabled = manager.run({"disable", "--now", "--", unit}, bounds.stop_limit);
            if (unanswered(disabled)) add_unit(skipped.stop, unit);
            const bool manager_did = disabled && disabled->success();
            bool removed = manager_did;
            std::optional<std::string> left;  // why a file of the unit could not be deleted
            for (const auto* e : files) {
                std::error_code rm;
                if (e->ours) {
                    if (fs::remove(e->file, rm)) removed = true;
                    if (rm && !left) left = fmt::format("{}: {}", path_text(e->file), platform::os_error_text(rm));
                } else if (auto moved = aside.move(e->file); moved) {
                    emit_log(ctx.events,
                             fmt::format("  ✗ 已移走计划任务文件: {}，移至 {}", path_text(e->file), path_text(*moved)));
                } else {
                    emit_log(ctx.events,
                             fmt::format("⚠️ 移走计划任务文件失败: {}: {}", path_text(e->file), moved.error()));
                    ++t.failed;
                }
            }
            if (!manager_did && !no_manager(disabled))
                emit_log(ctx.events,
                         fmt::format("⚠️ 无法通过 systemctl 停用 {}: {}", unit, ServiceManager::cause(disabled)));
            if (removed && !left) {
                emit_log(ctx.events, fmt::format("  ✗ 删除计划任务: {}", unit));
                removed_units.push_back(unit);
                ++t.cleaned;
            } else {
                emit_log(ctx.events, fmt::format("⚠️ 删除计划任务失败: {}: {}", unit,
                                                 left ? *left : ServiceManager::cause(disabled)));
                ++t.failed;
            }
            continue;
        }
        // Another's unit (the user's own job, another OpenClaw installation's gateway): it keeps
        // running; it no longer starts at login, and its file is kept beside the data backup.
        const auto disabled = manager.run({"disable", "--", unit}, bounds.query_limit);
        std::vector<std::string> moved_to;
        bool failed = false;
        for (const auto* e : files) {
            if (auto moved = aside.move(e->file); moved) {
                moved_to.push_back(path_text(*moved));
            } else {
                emit_log(ctx.events, fmt::format("⚠️ 移走计划任务文件失败: {}: {}", path_text(e->file), moved.error()));
                failed = true;
            }
        }
        const bool manager_did = disabled && disabled->success();
        // A file left in place still enables it: the manager is asked again at the next chance.
        if (unanswered(disabled) && failed) add_unit(skipped.disable, unit);
        if (!manager_did && !no_manager(disabled))
            emit_log(ctx.events,
                     fmt::format("⚠️ 无法通过 systemctl 停用 {}: {}", unit, ServiceManager::cause(disabled)));
        if (!moved_to.empty() && !failed) kept.push_back(unit);
        if (failed || (!manager_did && moved_to.empty())) {
            emit_log(ctx.events, fmt::format("⚠️ 未能停用计划任务: {}（不是本部署的，仍会在登录时启动）", unit));
            ++t.failed;
            continue;
        }
        std::string line = fmt::format("  ✗ 已停用计划任务: {}（不是本部署的，未停止其运行）", unit);
        for (const auto& to : moved_to) line += fmt::format("，单元文件已移至 {}", to);
        emit_log(ctx.events, line);
        ++t.cleaned;
    }
    // What is left on disk: links that enabling made go; everything else (OpenClaw's backups of
    // a unit it replaced, drop-in folders) is kept beside the data backup.
    bool touched = !units.empty();
    for (const auto& e : plan.entries) {
        if (e.kind == UnitEntry::Kind::unit || !lexists(e.file)) continue;
        touched = true;
        if (e.kind == UnitEntry::Kind::wants) {
            std::error_code rm;
            if (fs::remove(e.file, rm)) {
                emit_log(ctx.events, fmt::format("  ✗ 删除计划任务文件: {}", path_text(e.file)));
            } else {
                emit_log(ctx.events,
                         fmt::format("⚠️ 删除计划任务文件失败: {}: {}", path_text(e.file), platform::os_error_text(rm)));
                ++t.failed;
            }
        } else if (auto moved = aside.move(e.file); moved) {
            emit_log(ctx.events,
                     fmt::format("  ✗ 已移走计划任务文件: {}，移至 {}", path_text(e.file), path_text(*moved)));
        } else {
            emit_log(ctx.events, fmt::format("⚠️ 移走计划任务文件失败: {}: {}", path_text(e.file), moved.error()));
            ++t.failed;
        }
    }
    if (touched) {
        if (auto reloaded = manager.run({"daemon-reload"}, bounds.query_limit); reloaded && reloaded->success())
            emit_log(ctx.events, "  已重新加载用户服务配置 (systemctl --user daemon-reload)");
        else if (unanswered(reloaded))
            skipped.daemon_reload = true;
        // A removed unit that had failed stays listed as failed ("not-found failed") until this.
        // A unit the manager no longer holds answers "not loaded": nothing to reset.
        for (const auto& unit : removed_units)
            if (unanswered(manager.run({"reset-failed", "--", unit}, bounds.query_limit)))
                add_unit(skipped.reset_failed, unit);
        // A unit stopped later is reset then too: it would stay failed after its files went.
        for (const auto& unit : skipped.stop) add_unit(skipped.reset_failed, unit);
    }
    if (!kept.empty())
        emit_log(ctx.events, fmt::format("  以下计划任务不是本部署的，只停用、未停止，单元文件保留在备份中: {}",
                                         fmt::join(kept, ", ")));
    if (manager.silent()) {
        emit_log(ctx.events, fmt::format("⚠️ {}，已跳过其余的 systemctl 操作", *manager.silent()));
        ++t.failed;
    }
    if (!touched) emit_log(ctx.events, "  ✓ 未发现相关计划任务");
    return t;
}

// --- Step 6: the user PATH ---------------------------------------------------------------

Tally cleanup_path_env(bridge::Context& ctx) {
    Tally t;
    auto value = core::read_user_path();
    if (!value) {
        emit_log(ctx.events, fmt::format("⚠️ 无法读取 PATH 注册表: {}", value.error().cause));
        ++t.failed;
        return t;
    }
    std::vector<std::string> kept, removed;
    for (auto& entry : core::split_path_list(value->text)) {
        if (core::trim_blank(entry).empty()) continue;
        (mentions_openclaw(entry) ? removed : kept).push_back(std::move(entry));
    }
    if (removed.empty()) {
        emit_log(ctx.events, "  ✓ PATH 中无 openclaw 相关条目");
        return t;
    }
    const auto written = core::write_user_path({core::join_path_list(kept), value->type});
    // Consoles learn the stored value as it now is, written or not.
    core::announce_environment_change();
    if (!written) {
        emit_log(ctx.events, fmt::format("⚠️ 写入 PATH 失败: {}", written.error()));
        t.failed += static_cast<std::uint32_t>(removed.size());
        return t;
    }
    for (const auto& entry : removed) emit_log(ctx.events, fmt::format("  ✗ 移除 PATH 条目: {}", entry));
    t.cleaned += static_cast<std::uint32_t>(removed.size());
    return t;
}

// The links in ~/.local/bin to the deployment's commands, as the install recorded them; one the
// user has changed since is the user's and stays.
Tally cleanup_command_links(bridge::Context& ctx) {
    Tally t;
    const auto links = core::remove_command_links();
    for (const auto& link : links.removed)
        emit_log(ctx.events, fmt::format("  ✗ 移除命令链接: {}", core::path_text(link)));
    for (const auto& link : links.kept)
        emit_log(ctx.events, fmt::format("  ✓ {} 已不是本程序创建的链接，已保留", core::path_text(link)));
    for (const auto& [link, why] : links.failures)
        emit_log(ctx.events, fmt::format("⚠️ 移除命令链接失败: {}: {}", core::path_text(link), why));
    // Unreadable records lie in the same registry file as the user PATH, whose step has just
    // said so and counted it: nothing more to say.
    t.cleaned += static_cast<std::uint32_t>(links.removed.size());
    t.failed += static_cast<std::uint32_t>(links.failures.size());
    return t;
}

// --- What a silent manager left undone --------------------------------------------------

constexpr std::string_view kSkippedWorkFile = "systemd-work-left.json";
constexpr std::size_t kSkippedWorkLimit = 64 * 1024;
constexpr std::uint32_t kSkippedWorkMode = 0600;

std::mutex& skipped_work_mutex() {
    static std::mutex m;
    return m;
}

std::vector<std::string> unit_names(const nlohmann::json& doc, const char* key) {
    std::vector<std::string> out;
    if (const auto it = doc.find(key); it != doc.end() && it->is_array())
        for (const auto& v : *it)
            // Only names of units: they go to systemctl after "--".
            if (v.is_string() && is_unit_name(v.get<std::string>()) && v.get<std::string>().size() < 256)
                add_unit(out, v.get<std::string>());
    return out;
}

// The record; nothing when there is none or it cannot be read (an unreadable one is forgotten).
std::optional<SkippedWork> read_skipped_work() {
    auto text = platform::read_regular_file(skipped_service_work_file(), kSkippedWorkLimit);
    if (!text) return std::nullopt;
    auto doc = core::parse_strict_json(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    SkippedWork work;
    work.stop = unit_names(*doc, "stop");
    work.disable = unit_names(*doc, "disable");
    work.reset_failed = unit_names(*doc, "reset_failed");
    if (const auto it = doc->find("daemon_reload"); it != doc->end() && it->is_boolean())
        work.daemon_reload = it->get<bool>();
    return work;
}

void forget_skipped_work() {
    std::error_code ec;
    fs::remove(skipped_service_work_file(), ec);
}

std::expected<void, std::string> write_skipped_work(const SkippedWork& work) {
    if (work.empty()) {
        forget_skipped_work();
        return {};
    }
    const nlohmann::json doc = {{"stop", work.stop},
                                {"disable", work.disable},
                                {"daemon_reload", work.daemon_reload},
                                {"reset_failed", work.reset_failed}};
    const fs::path file = skipped_service_work_file();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    auto written = platform::write_file_atomic(file, doc.dump(2) + "\n", kSkippedWorkMode);
    if (!written) return std::unexpected(written.error());
    return {};
}

// Adds `more` to the record (a second silent removal before the manager answered again).
std::expected<void, std::string> remember_skipped_work(const SkippedWork& more) {
    const std::lock_guard lock(skipped_work_mutex());
    SkippedWork work = read_skipped_work().value_or(SkippedWork{});
    for (const auto& u : more.stop) add_unit(work.stop, u);
    for (const auto& u : more.disable) add_unit(work.disable, u);
    for (const auto& u : more.reset_failed) add_unit(work.reset_failed, u);
    work.daemon_reload = work.daemon_reload || more.daemon_reload;
    return write_skipped_work(work);
}

// The runs the record stands for, in the order they are made.
std::vector<std::vector<std::string>> skipped_runs(const SkippedWork& work) {
    std::vector<std::vector<std::string>> runs;
    for (const auto& u : work.stop) runs.push_back({"stop", "--", u});
    for (const auto& u : work.disable) runs.push_back({"disable", "--", u});
    if (work.daemon_reload) runs.push_back({"daemon-reload"});
    for (const auto& u : work.reset_failed) runs.push_back({"reset-failed", "--", u});
    return runs;
}

std::string run_text(const std::vector<std::string>& args) {
    std::string text = "systemctl --user";
    for (const auto& a : args)
        if (a != "--") text += " " + a;
    return text;
}

SkippedWork without_done(const SkippedWork& work, std::size_t done) {
    SkippedWork left;
    std::size_t i = 0;
    for (const auto& u : work.stop)
        if (i++ >= done) left.stop.push_back(u);
    for (const auto& u : work.disable)
        if (i++ >= done) left.disable.push_back(u);
    if (work.daemon_reload) left.daemon_reload = i++ >= done;
    for (const auto& u : work.reset_failed)
        if (i++ >= done) left.reset_failed.push_back(u);
    return left;
}

// Whether systemctl reached no user manager at all: one that starts later reads the unit folders
// anew and holds nothing of the removed units.
bool no_user_manager(const std::expected<platform::RunOutput, ServiceManager::Failure>& out) {
    if (no_manager(out)) return true;
    return out && !out->success() && core::says_no_user_bus(out->stderr_text);
}

}  // namespace

bridge::CommandResult cleanup_openclaw(const bridge::Args&, bridge::Context& ctx) {
    emit_log(ctx.events, kRule);
    emit_log(ctx.events, "   开始清理旧的 OpenClaw 环境");
    emit_log(ctx.events, kRule);

    // Every target of the first four steps lies in the home folder (a path of bytes, whatever
    // its encoding); without an absolute one the removal cannot act and says so.
    const auto home = core::absolute_home_dir();
    if (!home) {
        emit_log(ctx.events, fmt::format("❌ {}", kNoHomeText));
        return std::unexpected(std::string(kNoHomeText));
    }
    // What an earlier removal could not ask of the service manager, before this one asks it more.
    make_up_skipped_service_work(ctx);
    // Read before anything goes: the install-root record is sound only while the tree is there.
    const auto chosen = chosen_tree(*home);
    // Which units are the deployment's can only be told while its tree is there.
    UnitPlan units{units_on_disk(*home), std::nullopt, std::nullopt};
    const RemovalBounds bounds = current_bounds();
    ServiceManager manager(ctx, bounds);
    SkippedWork skipped;
    std::optional<fs::path> backup;
    Tally total;
    emit_log(ctx.events, "[1/6] 停止 OpenClaw 进程...");
    total += cleanup_stop_processes(ctx, manager, bounds, *home, units, skipped);
    emit_log(ctx.events, "[2/6] 卸载 npm 全局包...");
    total += cleanup_npm_global(ctx, bounds, *home, chosen);
    emit_log(ctx.events, "[3/6] 清理配置和数据目录...");
    total += cleanup_config_dirs(ctx, bounds, *home, backup);
    emit_log(ctx.events, "[4/6] 清理安装目录...");
    total += cleanup_install_dirs(ctx, bounds, *home, chosen);
    emit_log(ctx.events, "[5/6] 清理计划任务...");
    AsideFolder aside(*home, backup);
    total += cleanup_scheduled_tasks(ctx, manager, bounds, units, aside, skipped);
    if (!skipped.empty()) {
        std::vector<std::string> runs;
        for (const auto& args : skipped_runs(skipped)) runs.push_back(run_text(args));
        if (auto kept = remember_skipped_work(skipped))
            emit_log(ctx.events, fmt::format("⚠️ 以下操作尚未完成，将在用户服务管理器再次应答时补做（最迟在下次安装后台"
                                             "服务之前）: {}",
                                             fmt::join(runs, ", ")));
        else
            emit_log(ctx.events, fmt::format("⚠️ 以下操作尚未完成，也无法记录以便稍后补做 ({}): {}", kept.error(),
                                             fmt::join(runs, ", ")));
    }
    emit_log(ctx.events, "[6/6] 清理 PATH 环境变量...");
    total += cleanup_path_env(ctx);
    total += cleanup_command_links(ctx);

    emit_log(ctx.events, kRule);
    if (total.failed > 0) {
        // Something is left: no line says the removal is complete.
        emit_log(ctx.events, fmt::format("⚠️ 清理未全部完成，已清理 {} 项", total.cleaned));
        emit_log(ctx.events, fmt::format("⚠️ 有 {} 项未能清理，请查看上面的提示", total.failed));
    } else if (total.cleaned > 0) {
        emit_log(ctx.events, fmt::format("✅ 清理完成！共清理 {} 项", total.cleaned));
    } else {
        emit_log(ctx.events, "✅ 环境干净，无需清理");
    }
    emit_log(ctx.events, "");
    // The removal goes on past what it could not clean, and says so in its answer too.
    std::optional<std::string> left;
    if (total.failed > 0) left = fmt::format("有 {} 项未能清理，请查看清理日志", total.failed);
    return bridge::to_json(bridge::CleanupResult{true, total.cleaned, std::move(left)});
}

fs::path skipped_service_work_file() { return core::install_record_file().parent_path() / kSkippedWorkFile; }

void make_up_skipped_service_work(bridge::Context& ctx) {
    const std::lock_guard lock(skipped_work_mutex());
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(skipped_service_work_file(), ec))) return;
    const auto work = read_skipped_work();
    if (!work || work->empty()) {
        forget_skipped_work();
        return;
    }
    const RemovalBounds bounds = current_bounds();
    ServiceManager manager(ctx, bounds);
    const auto runs = skipped_runs(*work);
    std::size_t done = 0;
    for (const auto& args : runs) {
        const auto out = manager.run(args, args.front() == "stop" ? bounds.stop_limit : bounds.query_limit);
        if (no_user_manager(out)) {
            forget_skipped_work();
            return;
        }
        if (unanswered(out)) break;
        if (done == 0) emit_log(ctx.events, "正在补做上次清理时用户服务管理器未应答而跳过的操作...");
        emit_log(ctx.events, fmt::format("  已补做: {}", run_text(args)));
        ++done;
    }
    if (done == runs.size()) {
        forget_skipped_work();
        emit_log(ctx.events, "✅ 上次清理跳过的 systemctl 操作已全部补做");
        return;
    }
    const auto left = without_done(*work, done);
    (void)write_skipped_work(left);
    // Said once for what is left, not at every later chance while the manager stays silent.
    static std::string said;
    std::string text;
    for (const auto& args : skipped_runs(left)) text += (text.empty() ? "" : ", ") + run_text(args);
    if (text == said && done == 0) return;
    said = text;
    emit_log(ctx.events, fmt::format("⚠️ 用户服务管理器仍未应答，上次清理跳过的操作留待下次补做: {}", text));
}

void set_removal_bounds_for_tests(const RemovalBounds& bounds) {
    const std::lock_guard lock(bounds_mutex());
    bounds_store() = bounds;
}

}  // namespace vantrix::commands::cleanup
