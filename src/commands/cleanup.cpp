#include "commands/cleanup.hpp"

#include "base/path_text.hpp"
#include "bridge/context.hpp"
#include "bridge/records.hpp"
#include "commands/cli_gateway.hpp"
#include "deployment/child_output.hpp"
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
#include "platform/local_time.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <ctime>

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

// Removes what is at the path (a folder with everything below it, links removed themselves,
// not followed), when something is there. A tree holding folders without write permission is
// made writable for its owner and tried once more. The error is the cause.
std::expected<void, std::string> remove_path(const fs::path& p) {
    if (!lexists(p)) return {};
    std::error_code ec;
    fs::remove_all(p, ec);
    if (!ec) return {};
    std::error_code walk;
    for (fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, walk), end;
         !walk && it != end; it.increment(walk)) {
        std::error_code st;
        if (it->is_directory(st) && !it->is_symlink(st))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, st);
    }
    std::error_code top;
    if (fs::is_directory(fs::symlink_status(p, top)))
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, top);
    ec.clear();
    fs::remove_all(p, ec);
    if (ec) return std::unexpected(platform::os_error_text(ec));
    return {};
}

// The bytes stored below a folder: files and links count their listed size, sub-folders
// (not links to them) their own content. Unreadable parts count nothing.
std::uint64_t dir_size(const fs::path& dir) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto st = platform::entry_status(it->path());
        if (!st || st->kind == platform::EntryKind::missing) continue;
        total += st->kind == platform::EntryKind::folder ? dir_size(it->path()) : st->size;
    }
    return total;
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
    if (!root) return std::nullopt;
    ChosenTree chosen{*root, std::nullopt, std::nullopt};
    if (auto record = core::read_install_record(*root))
        chosen.record = std::move(*record);
    else
        chosen.unreadable = std::move(record.error());
    return chosen;
}

// The recorded entries of one folder below the chosen root ("tools" or "downloads"), as paths.
// A folder that is a link holds nothing of the program's (its entries lie elsewhere).
std::vector<fs::path> recorded_paths(const fs::path& folder, const std::vector<std::string>& names) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return out;
    for (const auto& name : names)
        if (core::is_recordable_name(name)) out.push_back(folder / name);
    return out;
}

std::vector<fs::path> recorded_tools(const std::optional<ChosenTree>& chosen) {
    if (!chosen || !chosen->record) return {};
    return recorded_paths(core::tree::root_tools_dir(chosen->root), chosen->record->tools);
}

// --- Step 1: processes -----------------------------------------------------------------

// OpenClaw's own service would start the gateway again from the tree about to be deleted: it
// is stopped before any process is ended. Its unit goes in step 5.
Tally stop_gateway_service(bridge::Context& ctx, const fs::path& home, bool& found) {
    Tally t;
    // Ours by its record: a unit that runs another installation's OpenClaw is step 5's alone.
    const auto unit = core::read_gateway_unit(home);
    if (!unit || !unit->ours) return t;
    const auto state = core::query_gateway_service(*ctx.platform.processes);
    if (!state || !state->loaded() || !state->up()) return t;
    found = true;
    emit_log(ctx.events, fmt::format("正在停止后台服务 {}...", core::kGatewayUnit));
    if (auto stopped = core::gateway_service_action(*ctx.platform.processes, "stop"); stopped) {
        emit_log(ctx.events, fmt::format("  ✗ 已停止后台服务 {}", core::kGatewayUnit));
        ++t.cleaned;
    } else {
        emit_log(ctx.events,
                 fmt::format("⚠️ 无法停止后台服务 {}: {}", core::kGatewayUnit, stopped.error()));
        ++t.failed;
    }
    return t;
}

Tally cleanup_stop_processes(bridge::Context& ctx, const fs::path& home, const std::optional<ChosenTree>& chosen) {
    const auto lifecycle = cli::gateway_lifecycle_lock();  // no start or stop of the gateway meanwhile
    bool found = false;
    Tally t = stop_gateway_service(ctx, home, found);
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
            found = true;
            ++t.failed;
            emit_log(ctx.events, fmt::format("⚠️ 无法终止 Gateway 进程 (端口 {}, PID {})", *port, pid));
        }
        if (stop.other_program)
            emit_log(ctx.events, fmt::format("⚠️ 端口 {} 上的 {} 不是本部署的 OpenClaw，未终止它",
                                             *port, *stop.other_program));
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
        } else {
            ++t.failed;
            emit_log(ctx.events, fmt::format("⚠️ 无法终止 Gateway 进程 (PID {})", recorded.ours->pid));
        }
    }

    // (b) The user's node processes running from the default install root, or from a folder
    // the install record names in the chosen one (the chosen folder, its tools folder included,
    // may hold the user's own programs and Node.js folders).
    std::vector<fs::path> roots = {core::tree::default_install_root(home)};
    for (auto& folder : recorded_tools(chosen)) roots.push_back(std::move(folder));
    std::uint32_t nodes = 0;
    for (const auto& process : table.user_processes()) {
        if (std::find(ended.begin(), ended.end(), process.pid) != ended.end()) continue;
        if (std::none_of(roots.begin(), roots.end(),
                         [&](const fs::path& root) { return core::is_node_running_from(process, root); }))
            continue;
        found = true;
        if (table.terminate(process.pid)) {
            ++nodes;
        } else {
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

Tally uninstall_global_package(bridge::Context& ctx, const fs::path& node_dir, const fs::path& package) {
    Tally t;
    const fs::path npm = core::tree::npm_launcher(node_dir);
    if (!path_exists(npm)) {
        // No npm of this deployment to ask (never the system's): the link goes by hand.
        if (auto r = remove_path(package); r) {
            emit_log(ctx.events, fmt::format("  ✗ 已删除 npm 全局包: {}", path_text(package)));
            ++t.cleaned;
        } else {
            emit_log(ctx.events,
                     fmt::format("⚠️ 删除 npm 全局包失败: {}: {}", path_text(package), r.error()));
            ++t.failed;
        }
        return t;
    }
    const auto out = ctx.platform.processes->run(core::npm_command(
        npm, {"uninstall", "-g", "--prefix", core::npm_prefix_of(node_dir).string(), std::string(kWord)}, node_dir));
    if (out && out->success()) {
        emit_log(ctx.events, "  ✗ 已通过 npm uninstall -g 卸载");
        ++t.cleaned;
    } else {
        const std::string why =
            !out ? out.error() : fmt::format("退出码 {} {}", out->exit_code, core::output_excerpt(out->stderr_text));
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
    for (auto& folder : recorded_tools(chosen))
        if (portable(folder)) out.push_back(std::move(folder));
    std::error_code ec;
    for (fs::directory_iterator it(core::tree::tools_dir(home), ec), end; !ec && it != end; it.increment(ec))
        if (portable(it->path())) out.push_back(it->path());
    return out;
}

Tally cleanup_npm_global(bridge::Context& ctx, const fs::path& home, const std::optional<ChosenTree>& chosen) {
    Tally t;
    bool found = false;
    for (const fs::path& folder : deployment_node_folders(home, chosen)) {
        const fs::path node_dir = core::tree::node_dir_of(folder).value_or(folder / "bin");
        const fs::path package = core::tree::global_package_dir(node_dir);
        if (!lexists(package)) continue;
        found = true;
        emit_log(ctx.events, fmt::format("  发现 npm 全局安装: {}", path_text(package)));
        t += uninstall_global_package(ctx, node_dir, package);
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
Tally move_openclaw_home(bridge::Context& ctx, const fs::path& folder) {
    Tally t;
    const auto backup = backup_path(folder);
    std::error_code ec;
    if (backup) fs::rename(folder, *backup, ec);
    if (backup && !ec) {
        emit_log(ctx.events, fmt::format("  ✗ 已移走配置目录: {}，备份在 {}", path_text(folder), path_text(*backup)));
        ++t.cleaned;
    } else {
        const std::string why = backup ? platform::os_error_text(ec) : platform::os_error_text(EEXIST);
        emit_log(ctx.events, fmt::format("⚠️ 无法移走配置目录 {}: {}", path_text(folder), why));
        ++t.failed;
    }
    return t;
}

Tally remove_logged(bridge::Context& ctx, const fs::path& target, std::string_view done, std::string_view failed) {
    Tally t;
    if (auto r = remove_path(target); r) {
        emit_log(ctx.events, fmt::format("  ✗ {}", done));
        ++t.cleaned;
    } else {
        emit_log(ctx.events, fmt::format("⚠️ {}: {}", failed, r.error()));
        ++t.failed;
    }
    return t;
}

Tally cleanup_config_dirs(bridge::Context& ctx, const fs::path& home) {
    Tally t;
    bool found = false;
    if (const fs::path own = core::tree::openclaw_home(home); path_exists(own)) {
        found = true;
        t += move_openclaw_home(ctx, own);
    }
    std::vector<fs::path> targets = {home / ".openclawrc", home / "openclawtest"};
#ifdef _WIN32
    if (auto appdata = platform::get_env_text("APPDATA")) targets.push_back(fs::path(*appdata) / kWord);
#endif
    for (const auto& target : targets) {
        if (!path_exists(target)) continue;
        found = true;
        const std::string text = path_text(target);
        t += remove_logged(ctx, target, fmt::format("删除配置目录: {}", text),
                           fmt::format("删除配置目录失败: {}", text));
    }
    if (!found) emit_log(ctx.events, "  ✓ 未发现配置目录");
    return t;
}

// --- Step 4: install folders -------------------------------------------------------------

// Removes a folder the program made when nothing is left in it.
void remove_if_empty(const fs::path& dir) {
    std::error_code ec;
    if (core::is_folder(dir) && fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
}

Tally remove_target(bridge::Context& ctx, const fs::path& target) {
    const double mb = static_cast<double>(core::is_folder(target) ? dir_size(target) : [&] {
        std::error_code ec;
        const auto size = fs::file_size(target, ec);
        return ec ? std::uintmax_t{0} : size;
    }()) / kBytesPerMb;
    const std::string what = fmt::format("{} ({:.1f} MB)", path_text(target), mb);
    return remove_logged(ctx, target, fmt::format("删除安装目录: {}", what), fmt::format("删除安装目录失败: {}", what));
}

// What the install record names below a root the user chose: the folders it unpacked in
// "tools" and the archives it installed from in "downloads", then each of these folders and the
// root itself when they are left empty. Anything else there is the user's and stays, whatever
// its name; without a readable record nothing there goes, and the log says so. True when
// everything recorded is gone.
bool remove_chosen_tree(bridge::Context& ctx, const ChosenTree& chosen, Tally& t, bool& found) {
    const std::string root_text = path_text(chosen.root);
    if (!chosen.record) {
        found = true;
        ++t.failed;
        if (chosen.unreadable)
            emit_log(ctx.events, fmt::format("⚠️ 无法读取安装记录 {}: {}，未删除 {} 中的任何内容",
                                             path_text(core::install_record_file()), *chosen.unreadable, root_text));
        else
            emit_log(ctx.events,
                     fmt::format("⚠️ 未找到 {} 的安装记录，未删除其中的任何内容", root_text));
        return false;
    }
    const fs::path tools = core::tree::root_tools_dir(chosen.root);
    const fs::path downloads = core::tree::root_downloads_dir(chosen.root);
    std::vector<fs::path> targets = recorded_paths(tools, chosen.record->tools);
    for (auto& archive : recorded_paths(downloads, chosen.record->downloads)) targets.push_back(std::move(archive));
    const auto before = t.failed;
    for (const auto& target : targets) {
        if (!lexists(target)) continue;
        found = true;
        t += remove_target(ctx, target);
    }
    remove_if_empty(tools);
    remove_if_empty(downloads);
    remove_if_empty(chosen.root);
    return t.failed == before;
}

Tally cleanup_install_dirs(bridge::Context& ctx, const fs::path& home, const std::optional<ChosenTree>& chosen) {
    Tally t;
    bool found = false;
    std::vector<fs::path> targets = {core::tree::default_install_root(home)};
#ifdef _WIN32
    targets.emplace_back("C:\\bhvopenclaw");
#endif
    for (const auto& target : targets) {
        if (!path_exists(target)) continue;
        found = true;
        t += remove_target(ctx, target);
    }
    if (chosen) {
        if (remove_chosen_tree(ctx, *chosen, t, found)) {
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

// A systemctl run of the removal: bounded, its outcome told by the caller.
std::expected<platform::RunOutput, std::string> run_systemctl(bridge::Context& ctx, std::vector<std::string> args) {
    platform::RunOptions options;
    options.timeout = core::kServiceActionLimit;
    return ctx.platform.processes->run(core::systemctl_user(std::move(args)), options);
}

// The user unit folders: where OpenClaw writes (below HOME) and where XDG_CONFIG_HOME points.
std::vector<fs::path> unit_dirs(const fs::path& home) {
    std::vector<fs::path> dirs = {core::gateway_unit_dir(home)};
    const fs::path xdg = platform::xdg_config_home() / "systemd" / "user";
    if (xdg.lexically_normal() != dirs.front().lexically_normal()) dirs.push_back(xdg);
    return dirs;
}

// Files of a unit folder (and of its ".wants" folders, where enabling links it) whose name
// holds "openclaw": the units, OpenClaw's ".bak" copies of them, and the links that start them.
std::vector<fs::path> unit_files_on_disk(const fs::path& dir) {
    constexpr std::size_t kEntryLimit = 4096;
    std::vector<fs::path> out;
    std::size_t seen = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end && seen < kEntryLimit; it.increment(ec), ++seen) {
        const auto name = it->path().filename().string();
        std::error_code st;
        if (name.ends_with(".wants") && it->is_directory(st) && !it->is_symlink(st)) {
            std::error_code inner;
            for (fs::directory_iterator w(it->path(), inner), wend; !inner && w != wend && seen < kEntryLimit;
                 w.increment(inner), ++seen)
                if (mentions_openclaw(w->path().filename().string())) out.push_back(w->path());
        } else if (mentions_openclaw(name)) {
            out.push_back(it->path());
        }
    }
    return out;
}

// The unit name a file stands for: "openclaw-gateway.service.bak" is a copy, no unit.
bool is_unit_name(std::string_view name) {
    for (std::string_view kind : {".service", ".timer", ".socket", ".path", ".target"})
        if (name.ends_with(kind)) return true;
    return false;
}

Tally cleanup_scheduled_tasks(bridge::Context& ctx, const fs::path& home) {
    Tally t;
    // The units the service manager knows, and those on disk (without a user bus it knows none,
    // and a unit left there would start a gateway from a deleted folder at the next login).
    std::vector<std::string> units;
    if (auto out = run_systemctl(ctx, {"list-unit-files", "--no-legend", "--plain", "--no-pager"});
        out && out->success()) {
        for (const auto line : core::split_output_lines(out->stdout_text)) {
            const auto name = line.substr(0, line.find_first_of(" \t"));
            if (!name.empty() && mentions_openclaw(name)) units.emplace_back(name);
        }
    }
    std::vector<fs::path> files;
    for (const auto& dir : unit_dirs(home))
        for (auto& f : unit_files_on_disk(dir)) {
            const auto name = f.filename().string();
            if (is_unit_name(name) && std::find(units.begin(), units.end(), name) == units.end()) units.push_back(name);
            files.push_back(std::move(f));
        }
    for (const auto& unit : units) {
        const auto disabled = run_systemctl(ctx, {"disable", "--now", "--", unit});
        bool removed = disabled && disabled->success();
        for (const auto& dir : unit_dirs(home)) {
            std::error_code rm;
            if (lexists(dir / unit) && fs::remove(dir / unit, rm)) removed = true;
        }
        if (removed) {
            emit_log(ctx.events, fmt::format("  ✗ 删除计划任务: {}", unit));
            ++t.cleaned;
        } else {
            const std::string why = !disabled ? disabled.error() : std::string(core::trim_blank(disabled->stderr_text));
            emit_log(ctx.events, fmt::format("⚠️ 删除计划任务失败: {}: {}", unit, why));
            ++t.failed;
        }
    }
    // What is left on disk: OpenClaw's backups of its unit, and links that enabling made.
    for (const auto& file : files) {
        if (!lexists(file)) continue;
        std::error_code rm;
        if (fs::remove(file, rm)) {
            emit_log(ctx.events, fmt::format("  ✗ 删除计划任务文件: {}", path_text(file)));
        } else {
            emit_log(ctx.events, fmt::format("⚠️ 删除计划任务文件失败: {}: {}", path_text(file),
                                             platform::os_error_text(rm)));
            ++t.failed;
        }
    }
    if (!units.empty() || !files.empty()) {
        if (auto reloaded = run_systemctl(ctx, {"daemon-reload"}); reloaded && reloaded->success())
            emit_log(ctx.events, "  已重新加载用户服务配置 (systemctl --user daemon-reload)");
    }
    if (units.empty() && files.empty()) emit_log(ctx.events, "  ✓ 未发现相关计划任务");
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
    // Read before anything goes: the install-root record is sound only while the tree is there.
    const auto chosen = chosen_tree(*home);
    Tally total;
    emit_log(ctx.events, "[1/6] 停止 OpenClaw 进程...");
    total += cleanup_stop_processes(ctx, *home, chosen);
    emit_log(ctx.events, "[2/6] 卸载 npm 全局包...");
    total += cleanup_npm_global(ctx, *home, chosen);
    emit_log(ctx.events, "[3/6] 清理配置和数据目录...");
    total += cleanup_config_dirs(ctx, *home);
    emit_log(ctx.events, "[4/6] 清理安装目录...");
    total += cleanup_install_dirs(ctx, *home, chosen);
    emit_log(ctx.events, "[5/6] 清理计划任务...");
    total += cleanup_scheduled_tasks(ctx, *home);
    emit_log(ctx.events, "[6/6] 清理 PATH 环境变量...");
    total += cleanup_path_env(ctx);

    emit_log(ctx.events, kRule);
    if (total.cleaned > 0)
        emit_log(ctx.events, fmt::format("✅ 清理完成！共清理 {} 项", total.cleaned));
    else if (total.failed == 0)
        emit_log(ctx.events, "✅ 环境干净，无需清理");
    if (total.failed > 0)
        emit_log(ctx.events, fmt::format("⚠️ 有 {} 项未能清理，请查看上面的提示", total.failed));
    emit_log(ctx.events, "");
    return bridge::to_json(bridge::CleanupResult{true, total.cleaned, std::nullopt});
}

}  // namespace vantrix::commands::cleanup
