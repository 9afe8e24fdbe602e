#include "commands/install.hpp"

#include "base/archive.hpp"
#include "base/path_text.hpp"
#include "bridge/context.hpp"
#include "bridge/records.hpp"
#include "deployment/child_output.hpp"
#include "deployment/child_process.hpp"
#include "deployment/home.hpp"
#include "deployment/install_root.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/locate.hpp"
#include "deployment/openclaw_config.hpp"
#include "deployment/openclaw_npm.hpp"
#include "deployment/user_path.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/tcp_probe.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>
#include <charconv>
#include <chrono>
#include <cstdlib>

namespace vantrix::commands::install {
namespace {

namespace fs = std::filesystem;
namespace ar = core::archive;
using bridge::emit_log;
using bridge::Json;
using core::is_folder;
using core::path_exists;
using core::path_text;

#ifdef _WIN32
constexpr std::string_view kPlatformOs = "windows";
#else
constexpr std::string_view kPlatformOs = "linux";
#endif
constexpr std::string_view kPlatformArch = "x64";

constexpr std::uint32_t kNodeMajorRequired = 22;
constexpr std::uint32_t kPortScanWidth = 100;
constexpr std::uint32_t kHighestPort = 65535;
constexpr double kBytesPerMb = 1024.0 * 1024.0;

// The version queries' limits on a busy two-core machine: node and git answer in well under a
// second; OpenClaw loads much of its package first, as `get_openclaw_version` does.
constexpr std::chrono::seconds kToolVersionLimit{30};
constexpr std::chrono::seconds kOpenClawVersionLimit{90};

constexpr std::string_view kPackageManifest = "package.json";
constexpr std::uint32_t kMarkerMode = 0600;
constexpr std::uint32_t kInstallFolderMode = 0755;

bridge::DependencyStatus not_installed() { return {false, std::nullopt, false}; }

// Runs a version query; nothing when it cannot start, exits with another code than 0 or passes
// its limit (it is then ended with its process group).
std::optional<std::string> version_output(bridge::Context& ctx, const platform::Command& cmd,
                                          std::chrono::milliseconds limit) {
    auto out = ctx.platform.processes->run(cmd, platform::RunOptions::within(limit));
    if (!out || !out->success()) return std::nullopt;
    return std::move(out->stdout_text);
}

// Node's major version from its "-v" answer: leading "v"s dropped, the text up to the first
// ".", read as an unsigned 32-bit decimal (one leading "+" allowed).
std::optional<std::uint32_t> node_major_version(std::string_view version) {
    while (version.starts_with('v')) version.remove_prefix(1);
    std::string_view major = version.substr(0, version.find('.'));
    if (major.starts_with('+')) major.remove_prefix(1);
    if (major.empty() || major.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint32_t value = 0;
    const auto r = std::from_chars(major.data(), major.data() + major.size(), value);
    if (r.ec != std::errc() || r.ptr != major.data() + major.size()) return std::nullopt;
    return value;
}

bridge::DependencyStatus check_git(bridge::Context& ctx) {
    platform::Command cmd;
    cmd.program = "git";
    cmd.args = {"--version"};
    const auto out = version_output(ctx, cmd, kToolVersionLimit);
    if (!out) return not_installed();
    // The last word: for "git version 2.39.5" the bare number. The text is trimmed, so the
    // last word begins after the last blank.
    const std::string_view text = core::trim_blank(*out);
    std::optional<std::string> version;
    if (!text.empty()) {
        const auto blank = text.find_last_of(" \t\r\n\f\v");
        version = std::string(text.substr(blank == std::string_view::npos ? 0 : blank + 1));
    }
    return {true, version, true};
}

bridge::DependencyStatus check_node(bridge::Context& ctx) {
    platform::Command cmd;
    cmd.program = std::string(core::tree::kNodeExecutable);
    if (auto dir = core::find_portable_node_dir(); dir && path_exists(core::tree::node_executable(*dir)))
        cmd.program = core::tree::node_executable(*dir).string();
    cmd.args = {"-v"};
    cmd.set_env("PATH", core::path_with_node_dir());
    const auto out = version_output(ctx, cmd, kToolVersionLimit);
    if (!out) return not_installed();
    std::string version(core::trim_blank(*out));
    const auto major = node_major_version(version);
    return {true, std::move(version), major && *major >= kNodeMajorRequired};
}

bridge::DependencyStatus check_openclaw(bridge::Context& ctx) {
    // A package left half-installed may still answer --version (it needs few of its
    // dependencies for that): it is not installed, so the next deployment installs it again.
    if (core::openclaw_install_unfinished()) return not_installed();
    const auto out = version_output(ctx, core::build_cli_command("openclaw", {"--version"}), kOpenClawVersionLimit);
    if (!out) return not_installed();
    return {true, std::string(core::trim_blank(*out)), true};
}

// Whether a listening socket can be bound to 127.0.0.1 at the port.
bool port_binds(std::uint16_t port) { return platform::tcp_listen_probe(platform::kLoopbackIpv4, port); }

std::expected<void, std::string> create_install_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("创建目录失败: {}", platform::os_error_text(ec)));
    return {};
}

// Creates the folder and its missing parents; true when this call created the folder itself
// (a folder that was there already, or that another made meanwhile, is not this install's).
std::expected<bool, std::string> create_own_install_dir(const fs::path& dir) {
    if (auto parents = create_install_dir(dir.parent_path()); !parents) return std::unexpected(parents.error());
    auto made = platform::make_folder(dir, kInstallFolderMode);
    if (made) return true;
    if (made.error().code == EEXIST && is_folder(dir)) return false;
    const int code = made.error().code == EEXIST ? ENOTDIR : made.error().code;
    return std::unexpected(fmt::format("创建目录失败: {}", platform::os_error_text(code)));
}

// Labels of one archive's failures, by stage.
struct FailureLabels {
    std::string_view open, start, unpack;
};

std::string label_failure(const ar::Failure& f, const FailureLabels& labels) {
    const auto label = f.stage == ar::Failure::Stage::open    ? labels.open
                       : f.stage == ar::Failure::Stage::start ? labels.start
                                                              : labels.unpack;
    return fmt::format("{}{}", label, f.message);
}

// Adds to the record of the install root what an installation put there. A failure fails the
// installation (the error, said in the log): what is not recorded the removal cannot take.
std::expected<void, std::string> record_installed(bridge::EventSink& events, const std::optional<fs::path>& root,
                                                  core::InstallRecord added) {
    if (!root || (added.tools.empty() && added.downloads.empty() && !added.node)) return {};
    if (auto kept = core::add_to_install_record(*root, added); !kept) {
        std::string error = fmt::format("无法记录安装内容 {}: {}", path_text(*root), kept.error());
        emit_log(events, "❌ " + error);
        return std::unexpected(std::move(error));
    }
    return {};
}

// Records what an unpacking creates while it runs, so that an unpacking ended half-way (the
// program killed) leaves a record of what it created: a folder made at the top at once, the
// rest in batches. `prefix` is the unpacking folder's recorded path below "tools" ("" for
// "tools" itself).
class UnpackRecorder {
public:
    UnpackRecorder(bridge::EventSink& events, const std::optional<fs::path>& root, std::string prefix,
                   const ar::Written& written)
        : events_(events), root_(root), prefix_(std::move(prefix)), written_(written) {}

    // After an entry: records what is new when a top entry was made, many gathered, or a while
    // passed; with `all`, whatever is new.
    std::expected<void, std::string> after_entry(bool all = false) {
        const auto& created = written_.created;
        if (created.size() == done_) return {};
        const bool top = std::any_of(created.begin() + static_cast<std::ptrdiff_t>(done_), created.end(),
                                     [](const std::string& p) { return p.find('/') == std::string::npos; });
        const auto now = std::chrono::steady_clock::now();
        if (!all && !top && created.size() - done_ < kBatch && now - last_ < kBatchTime) return {};
        std::vector<std::string> paths;
        for (std::size_t i = done_; i < created.size(); ++i)
            paths.push_back(prefix_.empty() ? created[i] : fmt::format("{}/{}", prefix_, created[i]));
        done_ = created.size();
        last_ = now;
        return record_installed(events_, root_, {std::move(paths), {}, std::nullopt});
    }

private:
    static constexpr std::size_t kBatch = 512;
    static constexpr std::chrono::seconds kBatchTime{2};
    bridge::EventSink& events_;
    const std::optional<fs::path>& root_;
    std::string prefix_;
    const ar::Written& written_;
    std::size_t done_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

struct TarCounts {
    std::uint64_t extracted = 0;
    std::uint64_t problems = 0;
};

constexpr std::uint64_t kReportedProblems = 5;

// Why an unpacking ended early. A failed write or unreadable data leaves an incomplete tree:
// the command then answers `success: false` with the cause (`answered`) instead of going on as
// if it had installed something; other failures fail the call itself.
struct UnpackStop {
    std::string text;
    bool answered = false;
};

struct TarOutcome {
    TarCounts counts;
    std::optional<std::string> failure;  // the cause that ended the unpacking
};

// Unpacks a tar entry by entry, counting. Entries the path rules refuse are passed over, and
// `report` sees each with its number; an entry that cannot be written (a full disk, no inodes
// left, an I/O error) or data that cannot be read ends the unpacking.
template <typename Report>
TarOutcome unpack_entries(ar::TarUnpacker& unpacker, Report&& report, UnpackRecorder* recorder = nullptr) {
    TarOutcome out;
    for (;;) {
        auto item = unpacker.next();
        if (item.kind == ar::TarItem::Kind::end) break;
        if (recorder) {
            if (auto kept = recorder->after_entry(); !kept) {
                out.failure = std::move(kept.error());
                break;
            }
        }
        if (item.kind == ar::TarItem::Kind::unpacked) {
            ++out.counts.extracted;
            continue;
        }
        ++out.counts.problems;
        if (item.kind == ar::TarItem::Kind::refused) {
            report(item, out.counts.problems);
            continue;
        }
        out.failure = item.kind == ar::TarItem::Kind::read_error ? fmt::format("读取条目失败: {}", item.message)
                                                                 : std::move(item.message);
        break;
    }
    unpacker.finish();
    return out;
}

// The answer for an unpacking that ended early, with its line in the log.
UnpackStop answered_stop(bridge::EventSink& events, std::string error) {
    emit_log(events, "❌ " + error);
    return {std::move(error), true};
}

std::expected<void, UnpackStop> unpack_openclaw_package(bridge::EventSink& events, const fs::path& archive,
                                                        const fs::path& install_dir, ar::Kind kind,
                                                        ar::Written& written, UnpackRecorder* recorder) {
    // The package's own files keep the time of unpacking.
    const ar::UnpackOptions options{.keep_times = false};
    if (kind == ar::Kind::tar_gz) {
        auto unpacker = ar::TarUnpacker::open(archive, install_dir, options, &written);
        if (!unpacker)
            return std::unexpected(
                UnpackStop{label_failure(unpacker.error(), {"打开文件失败: ", "读取 tar 条目失败: ", ""})});
        const auto outcome = unpack_entries(
            *unpacker,
            [&](const ar::TarItem& item, std::uint64_t n) {
                if (n <= kReportedProblems) emit_log(events, fmt::format("⚠️ 跳过条目 {}: {}", item.path, item.message));
            },
            recorder);
        if (outcome.failure)
            return std::unexpected(answered_stop(events, fmt::format("OpenClaw 解压失败: {}", *outcome.failure)));
        emit_log(events, fmt::format("OpenClaw tar.gz 解压完成 ✅ (解压 {} 个文件, 跳过 {} 个)",
                                     outcome.counts.extracted, outcome.counts.problems));
        return {};
    }
    if (auto r = ar::unpack_zip(archive, install_dir, options, &written); !r)
        return std::unexpected(
            UnpackStop{label_failure(r.error(), {"打开文件失败: ", "zip 读取失败: ", "zip 解压失败: "})});
    emit_log(events, "OpenClaw zip 解压完成 ✅");
    return {};
}

// The prebuilt node_modules go into the package folder with their recorded times: npm trusts
// a node_modules only when its hidden lockfile is not older than the package folders in it.
std::expected<void, UnpackStop> unpack_dependencies(bridge::EventSink& events, const fs::path& archive,
                                                    const fs::path& package_dir, ar::Written& written,
                                                    UnpackRecorder* recorder) {
    if (!path_exists(archive)) {
        emit_log(events, fmt::format("⚠️ 预置依赖文件不存在: {}，将回退至 npm install", path_text(archive)));
        return {};
    }
    emit_log(events, fmt::format("正在解压预置依赖到 {} ...", path_text(package_dir)));
    const ar::UnpackOptions options{.keep_times = true};
    switch (ar::kind_of(archive.native())) {
        case ar::Kind::tar_gz: {
            auto unpacker = ar::TarUnpacker::open(archive, package_dir, options, &written);
            if (!unpacker)
                return std::unexpected(
                    UnpackStop{label_failure(unpacker.error(), {"打开依赖包失败: ", "读取依赖包条目失败: ", ""})});
            const auto outcome = unpack_entries(*unpacker, [](const ar::TarItem&, std::uint64_t) {}, recorder);
            if (outcome.failure)
                return std::unexpected(answered_stop(events, fmt::format("预置依赖解压失败: {}", *outcome.failure)));
            emit_log(events, fmt::format("预置依赖解压完成 ✅ ({} 文件, 跳过 {})", outcome.counts.extracted,
                                         outcome.counts.problems));
            return {};
        }
        case ar::Kind::zip:
            if (auto r = ar::unpack_zip(archive, package_dir, options, &written); !r)
                return std::unexpected(UnpackStop{
                    label_failure(r.error(), {"打开依赖包失败: ", "zip 读取失败: ", "依赖 zip 解压失败: "})});
            emit_log(events, "预置依赖 zip 解压完成 ✅");
            return {};
        case ar::Kind::unsupported: return {};
    }
    return {};
}

// Whether an install root holds OpenClaw's entry script: the package copy, or npm's global
// install under the portable Node.js folder the search finds.
// A package counts only as a finished install (core::tree::is_package_complete).
bool root_has_entry(const fs::path& root) {
    if (!is_folder(root)) return false;
    const fs::path entry = core::tree::root_package_entry_script(root);
    if (path_exists(entry) && core::tree::is_package_complete(entry.parent_path())) return true;
    auto dir = core::find_portable_node_dir();
    if (!dir) return false;
    const fs::path global = core::tree::global_entry_script(*dir);
    return path_exists(global) && core::tree::is_package_complete(global.parent_path());
}

// Records the install root of an installation folder, so the deployment is found there later;
// a failure is said in the log (the installation itself goes on).
void remember_root(bridge::EventSink& events, const std::optional<fs::path>& root) {
    if (!root) return;
    if (auto kept = core::remember_install_root(*root); !kept)
        emit_log(events, fmt::format("⚠️ 无法记录安装目录 {}: {}", path_text(*root), kept.error()));
}

// The archives of one installation that lie in the root's downloads folder, by name.
std::vector<std::string> downloaded_names(const std::optional<fs::path>& root, const std::vector<fs::path>& archives) {
    std::vector<std::string> names;
    if (!root) return names;
    for (const auto& archive : archives)
        if (auto name = core::download_name_in(*root, archive); name && path_exists(archive))
            names.push_back(std::move(*name));
    return names;
}

// The first top folder this unpacking wrote that is a portable Node.js folder ("node-…") with a
// node executable; other folders of that name in the install folder are not its.
std::optional<std::string> unpacked_node_folder(const fs::path& install_dir, const ar::TopNames& tops) {
    for (const auto& name : tops) {
        if (!name.starts_with(core::tree::kNodeDirPrefix) || !is_folder(install_dir / name)) continue;
        if (core::tree::node_binary_in(install_dir / name)) return name;
    }
    return std::nullopt;
}

// Recorded paths below "tools" of what was created in a folder below it.
std::vector<std::string> below(std::string_view folder, const std::vector<std::string>& created) {
    std::vector<std::string> out;
    for (const auto& path : created) out.push_back(fmt::format("{}/{}", folder, path));
    return out;
}

// Whether nothing stands at the path (a link counts as something).
bool nothing_at(const fs::path& p) {
    const auto st = platform::entry_status(p);
    return st && st->kind == platform::EntryKind::missing;
}

// Unpacks a whole gzip-compressed tar as ar::unpack_tar_gz does (stopping at the first entry that
// is refused or fails), recording what it creates as it goes. A record that cannot be written
// stops the unpacking; `unrecorded` then holds the cause.
std::expected<void, ar::Failure> unpack_tar_recorded(const fs::path& archive, const fs::path& dest,
                                                     ar::Written& written, UnpackRecorder& recorder,
                                                     std::optional<std::string>& unrecorded) {
    auto unpacker = ar::TarUnpacker::open(archive, dest, {}, &written);
    if (!unpacker) return std::unexpected(unpacker.error());
    for (;;) {
        ar::TarItem item = unpacker->next();
        if (auto kept = recorder.after_entry(item.kind == ar::TarItem::Kind::end); !kept) {
            unpacker->finish();
            unrecorded = std::move(kept.error());
            return std::unexpected(ar::Failure{ar::Failure::Stage::unpack, *unrecorded});
        }
        switch (item.kind) {
            case ar::TarItem::Kind::end: unpacker->finish(); return {};
            case ar::TarItem::Kind::unpacked: continue;
            case ar::TarItem::Kind::refused:
            case ar::TarItem::Kind::failed:
            case ar::TarItem::Kind::read_error:
                unpacker->finish();
                return std::unexpected(ar::Failure{ar::Failure::Stage::unpack, std::move(item.message)});
        }
    }
}

// A soft failure is the command's answer; any other ends the call.
bridge::CommandResult stopped_install(UnpackStop stop) {
    if (stop.answered) return bridge::to_json(bridge::InstallResult{false, "", std::move(stop.text)});
    return std::unexpected(std::move(stop.text));
}

}  // namespace

bridge::CommandResult detect_platform(const bridge::Args&, bridge::Context&) {
    return bridge::to_json(bridge::PlatformInfo{std::string(kPlatformOs), std::string(kPlatformArch)});
}

bridge::CommandResult check_dependency(const bridge::Args& args, bridge::Context& ctx) {
    const std::string& name = args.text("name");
    if (name == "git") return bridge::to_json(check_git(ctx));
    if (name == "node") return bridge::to_json(check_node(ctx));
    if (name == "openclaw") return bridge::to_json(check_openclaw(ctx));
    return bridge::to_json(not_installed());
}

bridge::CommandResult check_port_available(const bridge::Args& args, bridge::Context&) {
    const std::uint16_t port = args.u16("port");
    // Port 0 binds "any free port", which no gateway can be told to use.
    if (port == 0)
        return std::unexpected(
            std::string("invalid args `port` for command `check_port_available`: invalid value: integer `0`, expected "
                        "a port from 1 to 65535"));
    if (port_binds(port)) return bridge::to_json(bridge::PortCheckResult{true, port});
    const std::uint32_t last = std::min<std::uint32_t>(port + kPortScanWidth, kHighestPort);
    for (std::uint32_t p = std::uint32_t{port} + 1; p <= last; ++p)
        if (port_binds(static_cast<std::uint16_t>(p)))
            return bridge::to_json(bridge::PortCheckResult{false, static_cast<std::uint16_t>(p)});
    return bridge::to_json(bridge::PortCheckResult{false, port});
}

// A deployment counts only when it can run: OpenClaw's entry script is there (below the chosen
// install root or the default one) and its configuration holds the gateway token (without one the
// gateway refuses to start). A tree left half-way (a window closed during the install, no
// configuration written) does not.
bridge::CommandResult is_openclaw_deployed(const bridge::Args&, bridge::Context&) {
    const fs::path home = core::home_dir_or_empty();
    const auto chosen = core::chosen_install_root(home);
    if (!(chosen && root_has_entry(*chosen)) && !root_has_entry(core::tree::default_install_root(home)))
        return Json(false);
    auto doc = core::load_config_document(core::tree::config_file(home));
    if (!doc) return Json(false);
    const auto token = core::lookup_text(*doc, {"gateway", "auth", "token"});
    return Json(token.has_value() && !token->empty());
}

bridge::CommandResult silent_install_node(const bridge::Args& args, bridge::Context& ctx) {
    const std::string& archive = args.text("archivePath");
    const std::string& install_dir = args.text("installDir");
    emit_log(ctx.events, fmt::format("正在解压 Node.js 到 {} ...", install_dir));
    if (auto made = create_install_dir(install_dir); !made) return std::unexpected(made.error());
    const auto root = core::root_of_node_install_dir(install_dir);
    remember_root(ctx.events, root);

    const ar::Kind kind = ar::kind_of(archive);
    if (kind == ar::Kind::unsupported) return std::unexpected(fmt::format("不支持的归档格式: {}", archive));
    // What the archive wrote is the deployment's, also when the unpacking stops half-way: it is
    // recorded while the unpacking runs.
    ar::Written written;
    UnpackRecorder recorder(ctx.events, root, "", written);
    std::optional<std::string> unrecorded;
    const auto unpacked = kind == ar::Kind::tar_gz
                              ? unpack_tar_recorded(archive, install_dir, written, recorder, unrecorded)
                              : ar::unpack_zip(archive, install_dir, {}, &written);
    if (unrecorded) return bridge::to_json(bridge::InstallResult{false, "", std::move(*unrecorded)});
    const auto node_folder = unpacked ? unpacked_node_folder(install_dir, written.tops) : std::nullopt;
    if (auto kept = record_installed(ctx.events, root,
                                     {written.created, downloaded_names(root, {fs::path(archive)}), node_folder});
        !kept)
        return bridge::to_json(bridge::InstallResult{false, "", std::move(kept.error())});
    if (!unpacked)
        return std::unexpected(
            kind == ar::Kind::tar_gz
                ? label_failure(unpacked.error(), {"打开文件失败: ", "tar.gz 解压失败: ", "tar.gz 解压失败: "})
                : label_failure(unpacked.error(), {"打开文件失败: ", "zip 读取失败: ", "zip 解压失败: "}));
    emit_log(ctx.events, kind == ar::Kind::tar_gz ? "Node.js tar.gz 解压完成 ✅" : "Node.js zip 解压完成 ✅");

    const auto node = node_folder ? core::tree::node_binary_in(fs::path(install_dir) / *node_folder) : std::nullopt;
    emit_log(ctx.events, fmt::format("Node.js 安装完成: {}", node ? path_text(*node) : "未找到 node 二进制文件"));
    if (!node) return bridge::to_json(bridge::InstallResult{false, "", "解压成功但未找到 node 二进制文件"});
    return bridge::to_json(bridge::InstallResult{true, path_text(*node), std::nullopt});
}

bridge::CommandResult silent_install_openclaw(const bridge::Args& args, bridge::Context& ctx) {
    const std::string& archive = args.text("archivePath");
    const std::string& install_dir = args.text("installDir");
    const auto deps_archive = args.opt_text("depsArchivePath");
    emit_log(ctx.events, fmt::format("正在解压 OpenClaw CLI 到 {} ...", install_dir));
    emit_log(ctx.events, fmt::format("归档文件: {}", archive));

    std::error_code ec;
    const auto status = fs::status(archive, ec);
    if (ec || !fs::exists(status)) return std::unexpected(fmt::format("归档文件不存在: {}", archive));
    const auto size = fs::file_size(archive, ec);
    emit_log(ctx.events, fmt::format("文件大小: {:.1f} MB", ec ? 0.0 : static_cast<double>(size) / kBytesPerMb));

    const auto made = create_own_install_dir(install_dir);
    if (!made) return std::unexpected(made.error());
    const auto root = core::root_of_openclaw_install_dir(install_dir);
    remember_root(ctx.events, root);
    const ar::Kind kind = ar::kind_of(archive);
    if (kind == ar::Kind::unsupported) return std::unexpected(fmt::format("不支持的归档格式: {}", archive));
    std::vector<fs::path> archives = {fs::path(archive)};
    if (deps_archive) archives.emplace_back(*deps_archive);
    // What the install makes its own, recorded before anything is written, so a stop half-way
    // leaves nothing unrecorded: OpenClaw's folder when this call created it; in a folder that
    // was there before (the user's), only the package folder and the marker it creates there.
    const std::string openclaw(core::tree::kOpenClawDir);
    const fs::path package_dir = fs::path(install_dir) / core::tree::kPackageDir;
    const fs::path marker = core::tree::incomplete_marker(install_dir);
    std::vector<std::string> claimed;
    if (*made) {
        claimed.push_back(openclaw);
    } else {
        if (platform::make_folder(package_dir, kInstallFolderMode))
            claimed.push_back(fmt::format("{}/{}", openclaw, core::tree::kPackageDir));
        if (nothing_at(marker)) claimed.push_back(fmt::format("{}/{}", openclaw, core::tree::kIncompleteMarker));
    }
    if (auto kept = record_installed(ctx.events, root, {claimed, downloaded_names(root, archives), std::nullopt});
        !kept)
        return bridge::to_json(bridge::InstallResult{false, "", std::move(kept.error())});
    // What an unpacking created inside a folder that was there before (in a folder this call
    // created, that folder's record covers it).
    const auto record_created = [&](std::string_view folder,
                                    const std::vector<std::string>& created) -> std::expected<void, std::string> {
        if (*made) return {};
        return record_installed(ctx.events, root, {below(folder, created), {}, std::nullopt});
    };
    // Until npm has completed the dependencies, the package is no install that detection counts.
    if (auto marked = platform::write_file_atomic(marker, "", kMarkerMode); !marked)
        return std::unexpected(fmt::format("无法写入安装标记 {}: {}", path_text(marker), marked.error()));
    ar::Written written;
    UnpackRecorder package_recorder(ctx.events, root, openclaw, written);
    auto unpacked =
        unpack_openclaw_package(ctx.events, archive, install_dir, kind, written, *made ? nullptr : &package_recorder);
    if (auto kept = record_created(openclaw, written.created); !kept)
        return bridge::to_json(bridge::InstallResult{false, "", std::move(kept.error())});
    if (!unpacked) return stopped_install(std::move(unpacked.error()));

    // An archive that unpacked without OpenClaw's entry script installed nothing that runs.
    const fs::path entry = package_dir / core::tree::kEntryScript;
    if (!path_exists(entry)) {
        const std::string error = fmt::format("解压完成但未找到 OpenClaw 入口脚本: {}", path_text(entry));
        emit_log(ctx.events, "⚠️ " + error);
        return bridge::to_json(bridge::InstallResult{false, "", error});
    }

    if (deps_archive) {
        ar::Written deps;
        const std::string package_path = fmt::format("{}/{}", openclaw, core::tree::kPackageDir);
        UnpackRecorder deps_recorder(ctx.events, root, package_path, deps);
        auto r = unpack_dependencies(ctx.events, *deps_archive, package_dir, deps, *made ? nullptr : &deps_recorder);
        if (auto kept = record_created(package_path, deps.created); !kept)
            return bridge::to_json(bridge::InstallResult{false, "", std::move(kept.error())});
        if (!r) return stopped_install(std::move(r.error()));
    }
    if (const fs::path modules = package_dir / "node_modules"; nothing_at(modules))
        if (auto kept = record_created(fmt::format("{}/{}", openclaw, core::tree::kPackageDir), {"node_modules"});
            !kept)
            return bridge::to_json(bridge::InstallResult{false, "", std::move(kept.error())});

    auto npm =
        core::finish_openclaw_install(bridge::log_to(ctx.events), *ctx.platform.processes,
                                      ctx.settings.npm_registry_mirror_url, {install_dir, args.text("nodePath")});
    if (!npm) return std::unexpected(npm.error());
    if (npm->refused) return bridge::to_json(bridge::InstallResult{false, "", std::move(*npm->refused)});
    if (npm->failed) return bridge::to_json(bridge::InstallResult{false, "", std::move(*npm->failed)});
    if (ec.clear(); !fs::remove(marker, ec) && ec)
        return bridge::to_json(bridge::InstallResult{
            false, "", fmt::format("无法删除安装标记 {}: {}", path_text(marker), platform::os_error_text(ec))});
    return bridge::to_json(bridge::InstallResult{true, npm->cli ? path_text(*npm->cli) : std::string(), std::nullopt});
}

bridge::CommandResult ensure_path_env(const bridge::Args& args, bridge::Context& ctx) {
    const std::string& dir = args.text("dir");
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::unexpected(fmt::format("目录不存在: {}", dir));
    auto added = core::add_to_user_path(bridge::log_to(ctx.events), core::canonical_folder_text(dir));
    if (!added) return std::unexpected(added.error());
    return Json(*added);
}

}  // namespace vantrix::commands::install
