/*
 * Finishes an OpenClaw install through npm. settle_node picks the given node executable or else
 * one found on PATH. With the npm launcher beside that node, the code installs production
 * dependencies in the package folder and then installs the package globally under the node's
 * prefix. It then looks for the openclaw command, first beside the node and then on PATH, and adds
 * the node folder to the user's PATH. Each npm run gets a PATH with the node folder in front. A
 * failed dependency install is only logged; only a global install that cannot be run ends the
 * phase with an error.
 */
#include "core/openclaw_npm.hpp"

#include "core/install_tree.hpp"
#include "core/path_text.hpp"
#include "core/user_path.hpp"
#include "platform/environment.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>

namespace vantrix::core {
namespace {

namespace fs = std::filesystem;
using bridge::emit_log;

constexpr std::string_view kNodeModulesDir = "node_modules";
constexpr std::string_view kUnixBinDir = "bin";

// When `found` is false, `node_dir` stays empty.
struct NodeInUse {
    fs::path node_dir;  // "." when the node path names no folder
    bool found = false;
};

// Falls back to PATH when the given path is empty or missing, and a PATH hit is checked for
// existence again below.
NodeInUse settle_node(bridge::EventSink& events, const std::string& node_path) {
    std::optional<fs::path> node;
    if (!node_path.empty() && path_exists(node_path)) {
        node = fs::path(node_path);
    } else {
        emit_log(events, fmt::format("指定的 node 路径不存在: {}，尝试系统 PATH...", node_path));
        node = find_in_path(tree::kNodeExecutable);
        if (node)
            emit_log(events, fmt::format("使用系统 Node.js: {}", path_text(*node)));
        else
            emit_log(events, "⚠️ 未找到可用的 Node.js，跳过 npm 全局安装");
    }
    NodeInUse out;  // no folder at all without a node
    if (node && path_exists(*node)) {
        out.found = true;
        out.node_dir = node->parent_path();
        // A bare name such as "node" has an empty parent, so the node folder becomes the current
        // folder instead of an empty path.
        if (out.node_dir.empty()) out.node_dir = ".";
    }
    return out;
}

void install_dependencies(bridge::EventSink& events, platform::ProcessRunner& runner, const Settings& settings,
                          const fs::path& npm, const fs::path& node_dir, const fs::path& package_dir) {
    const fs::path deps = package_dir / kNodeModulesDir;
    // The count of entries only picks the log message; the npm command is the same either way.
    if (is_folder(deps) && has_preset_dependencies(deps))
        emit_log(events, "检测到预置依赖，正在补齐缺失依赖 (npm install --production)...");
    else
        emit_log(events, "正在安装 OpenClaw 依赖 (npm install --production)...");

    // Today's registry gives the package's own dev tools a peer conflict that fails a plain
    // install (ERESOLVE); npm's older peer handling installs what the package needs.
    std::vector<std::string> args = {"install", "--production", "--legacy-peer-deps", "--no-audit", "--no-fund"};
    // The registry flag is added only when a mirror URL is configured.
    if (!settings.npm_registry_mirror_url.empty()) args.push_back("--registry=" + settings.npm_registry_mirror_url);
    auto cmd = npm_command(npm, std::move(args), node_dir);
    // npm install runs inside the package folder, so it installs what that folder's package lists.
    cmd.working_dir = package_dir;

    // Three outcomes: npm could not be started, it succeeded, or it exited with failure. Each is
    // only logged, so this step never stops the phase.
    const auto out = runner.run(cmd);
    if (!out) {
        emit_log(events, fmt::format("⚠️ npm install 执行失败: {}，尝试继续...", out.error()));
    } else if (out->success()) {
        emit_log(events, "依赖安装完成 ✅");
    } else {
        emit_log(events, fmt::format("npm install 输出:\nstdout: {}\nstderr: {}", output_excerpt(out->stdout_text),
                                     output_excerpt(out->stderr_text)));
    }
}

std::expected<void, std::string> link_globally(bridge::EventSink& events, platform::ProcessRunner& runner,
                                               const fs::path& npm, const fs::path& node_dir,
                                               const fs::path& package_dir) {
    emit_log(events, "正在全局链接 OpenClaw CLI (npm install -g)...");
    // The prefix comes from npm_prefix_of, for example "/opt/node" for a node folder
    // "/opt/node/bin".
    const auto cmd = npm_command(
        npm, {"install", "-g", "--prefix", npm_prefix_of(node_dir).string(), package_dir.string()}, node_dir);
    const auto out = runner.run(cmd);
    // Only a run that could not start is an error; a failing exit logs an excerpt of stderr and
    // still returns success.
    if (!out) return std::unexpected(fmt::format("npm install -g 执行失败: {}", out.error()));
    if (out->success())
        emit_log(events, "OpenClaw CLI 全局安装完成 ✅");
    else
        emit_log(events, fmt::format("npm install -g 输出: {}", output_excerpt(out->stderr_text)));
    return {};
}

}  // namespace

// PATH is read from this process's environment. For a node folder "/opt/node/bin" and PATH
// "/usr/bin", the child gets "/opt/node/bin" plus the separator plus "/usr/bin". With PATH empty
// or unset, it gets the node folder alone.
platform::Command npm_command(const fs::path& npm, std::vector<std::string> args, const fs::path& node_dir) {
    platform::Command cmd;
    cmd.program = npm.string();
    cmd.args = std::move(args);
    // npm's launcher finds its node through PATH: the node folder goes first.
    const std::string own = platform::get_env_text("PATH").value_or("");
    const std::string dir = node_dir.string();
    cmd.set_env("PATH", own.empty() ? dir : fmt::format("{}{}{}", dir, platform::kPathListSeparator, own));
    return cmd;
}

// Cuts at kOutputExcerptBytes, then moves back while the first dropped byte is a UTF-8
// continuation byte (10xxxxxx). For example, if that byte is the second byte of a 3-byte character
// starting one byte earlier, the cut moves back by 1, so the character is dropped whole.
std::string_view output_excerpt(std::string_view text) {
    if (text.size() <= kOutputExcerptBytes) return text;
    std::size_t cut = kOutputExcerptBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// Counting stops as soon as it passes the threshold. An unreadable folder, or an error before the
// threshold is passed, answers false.
bool has_preset_dependencies(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    std::size_t count = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (++count > kPresetDependencyThreshold) return true;
    }
    return false;
}

// An unset PATH answers nullopt without any lookup.
std::optional<fs::path> find_in_path(std::string_view name) {
    const auto path = platform::get_env_text("PATH");
    if (!path) return std::nullopt;
    return platform::resolve_program(std::string(name), std::nullopt, path);
}

// An empty node folder skips the local lookup and goes straight to PATH.
std::optional<fs::path> find_openclaw_cli(const fs::path& node_dir) {
    if (!node_dir.empty())
        if (const fs::path command = tree::openclaw_command(node_dir); path_exists(command)) return command;
    return find_in_path("openclaw");
}

// A trailing separator leaves no filename, so "/opt/node/bin/" becomes "/opt/node/bin" first and
// then "/opt/node". A folder not named bin, or a bare "bin" with no parent, is kept as it is.
fs::path npm_prefix_of(const fs::path& node_dir) {
    const fs::path dir = node_dir.has_filename() ? node_dir : node_dir.parent_path();
    if (dir.filename() == kUnixBinDir && dir.has_parent_path()) return dir.parent_path();
    return dir;
}

// Answers the openclaw command found, or nullopt when none is found. Only a global install that
// cannot be started makes this an error.
std::expected<std::optional<fs::path>, std::string> finish_openclaw_install(bridge::EventSink& events,
                                                                            platform::ProcessRunner& runner,
                                                                            const Settings& settings,
                                                                            const NpmPhaseInput& input) {
    const NodeInUse node = settle_node(events, input.node_path);
    const fs::path package_dir = fs::path(input.install_dir) / tree::kPackageDir;
    const fs::path npm = tree::npm_launcher(node.node_dir);

    // Without a node of its own there is no npm to use: the system's is never reached by name.
    if (!node.found || !path_exists(npm) || !path_exists(package_dir)) {
        emit_log(events, "npm 或 package 目录未找到，跳过全局安装");
    } else {
        install_dependencies(events, runner, settings, npm, node.node_dir, package_dir);
        if (auto linked = link_globally(events, runner, npm, node.node_dir, package_dir); !linked)
            return std::unexpected(linked.error());
    }

    const auto cli = find_openclaw_cli(node.node_dir);
    emit_log(events, fmt::format("OpenClaw CLI 安装完成: {}",
                                 cli ? path_text(*cli) : std::string("请稍后通过 openclaw --version 验证")));

    // The PATH addition is tried only for a node that was found and whose folder exists; a failure
    // there is logged, not returned.
    if (node.found && is_folder(node.node_dir)) {
        const std::string folder = canonical_folder_text(node.node_dir);
        emit_log(events, fmt::format("正在将 {} 添加到系统 PATH...", folder));
        if (auto added = add_to_user_path(events, folder); !added)
            emit_log(events, fmt::format("⚠️ 自动设置 PATH 失败: {}，请手动添加", added.error()));
    }
    return cli;
}

}  // namespace vantrix::core
