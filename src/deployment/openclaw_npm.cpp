#include "deployment/openclaw_npm.hpp"

#include "base/heartbeat.hpp"

#include "base/path_text.hpp"
#include "deployment/child_output.hpp"
#include "deployment/child_process.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/user_path.hpp"
#include "platform/environment.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vantrix::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNodeModulesDir = "node_modules";
constexpr std::string_view kUnixBinDir = "bin";

// Whether `node` lies in a portable Node.js folder ("node-...") directly in `tools`, once
// links on the way are resolved (the executable itself may be a link).
bool in_portable_folder(const fs::path& node, const fs::path& tools) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(node, ec).parent_path(), ec);
    if (ec) return false;
    const fs::path base = fs::weakly_canonical(fs::absolute(tools, ec), ec);
    if (ec) return false;
    const fs::path below = folder.lexically_relative(base);
    if (below.empty() || *below.begin() == "..") return false;
    return below.begin()->string().starts_with(tree::kNodeDirPrefix);
}

// The node folder of this deployment: that of the given node, else that of the first portable
// Node.js folder in the tools folder that holds the OpenClaw folder. Neither node nor npm is
// ever taken from the PATH: a system npm links into the system's own prefix (/usr/bin/openclaw).
std::expected<fs::path, std::string> own_node_dir(const std::string& node_path, const fs::path& tools) {
    fs::path node;
    if (node_path.empty()) {
        const auto found = tree::find_node_binary(tools);
        if (!found)
            return std::unexpected(
                fmt::format("未找到本次部署的 Node.js ({}/{}*)，未运行 npm", path_text(tools), tree::kNodeDirPrefix));
        node = *found;
    } else {
        if (!path_exists(node_path))
            return std::unexpected(fmt::format("指定的 node 路径不存在: {}，未运行 npm", node_path));
        node = node_path;
    }
    if (!in_portable_folder(node, tools))
        return std::unexpected(
            fmt::format("node 不在本次部署的目录 {} 中: {}，未运行 npm", path_text(tools), path_text(node)));
    return node.parent_path();
}

// A short reason for a failed npm run: npm's error code, else the time limit or the exit code.
std::string npm_reason(const platform::RunOutput& out) {
    const std::string code = npm_error_code(out.stderr_text + "\n" + out.stdout_text);
    if (!code.empty()) return code;
    if (out.timed_out) return "超时";
    if (out.stalled) return "无进展";
    return fmt::format("退出码 {}", out.exit_code);
}

std::string registry_text(std::string_view npm_registry) {
    return npm_registry.empty() ? std::string("npm 默认仓库") : std::string(npm_registry);
}

std::vector<std::string> dependency_args(std::string_view npm_registry) {
    // Today's registry gives the package's own dev tools a peer conflict that fails a plain
    // install (ERESOLVE); npm's older peer handling installs what the package needs.
    std::vector<std::string> args = {"install", "--production", "--legacy-peer-deps", "--no-audit", "--no-fund"};
    if (!npm_registry.empty()) args.push_back("--registry=" + std::string(npm_registry));
    return args;
}

using DependencyOutcome = std::expected<void, std::string>;

void log_failed_install(const LogLine& log, const platform::RunOutput& out) {
    log(fmt::format("npm install 输出:\nstdout: {}\nstderr: {}", output_excerpt(out.stdout_text),
                    output_excerpt(out.stderr_text)));
}

// Whether the registry answers at all: npm's own ping, with npm's own settings (proxy,
// certificates). An HTTP error status is an answer too: some mirrors have no ping endpoint.
// Nothing when it answered or when the ping could not tell; else why it did not.
std::optional<std::string> registry_unreachable(const LogLine& log, platform::ProcessRunner& runner,
                                                std::string_view npm_registry, const fs::path& npm,
                                                const fs::path& node_dir, const NpmBounds& bounds) {
    std::vector<std::string> args = {"ping", fmt::format("--fetch-retries={}", kNpmPingRetries),
                                     fmt::format("--fetch-retry-mintimeout={}", kNpmPingRetryMinMs),
                                     fmt::format("--fetch-timeout={}", kNpmPingTimeoutMs)};
    if (!npm_registry.empty()) args.push_back("--registry=" + std::string(npm_registry));
    const auto out = run_with_heartbeat(log, runner, npm_command(npm, std::move(args), node_dir), "npm ping",
                                        platform::RunOptions::within(bounds.ping_limit), bounds.heartbeat);
    if (!out || out->success()) return std::nullopt;
    const std::string code = npm_error_code(out->stderr_text + "\n" + out->stdout_text);
    if (out->timed_out) return std::string("超时");
    if (is_network_error_code(code)) return code;
    return std::nullopt;
}

// Completes the dependencies in the package folder. Offline first: with the prebuilt
// dependencies and their lockfile in place npm has nothing to fetch, and without --offline it
// still asks the registry about the optional packages of other platforms, one by one.
DependencyOutcome install_dependencies(const LogLine& log, platform::ProcessRunner& runner,
                                       std::string_view npm_registry, const fs::path& npm, const fs::path& node_dir,
                                       const fs::path& package_dir, const NpmBounds& bounds) {
    const fs::path deps = package_dir / kNodeModulesDir;
    const bool has_folder = is_folder(deps);
    if (has_folder && has_preset_dependencies(deps))
        log("检测到预置依赖，正在补齐缺失依赖 (npm install --production)...");
    else
        log("正在安装 OpenClaw 依赖 (npm install --production)...");

    // One npm install in the package folder: nothing when it is done with (it succeeded, or it
    // could not start, in which case the install goes on as before), else its failed run.
    const auto run_install = [&](std::vector<std::string> args, std::string_view label,
                                 const platform::RunOptions& options) -> std::optional<platform::RunOutput> {
        auto cmd = npm_command(npm, std::move(args), node_dir);
        cmd.working_dir = package_dir;
        auto out = run_with_heartbeat(log, runner, cmd, label, options, bounds.heartbeat);
        if (!out) {
            log(fmt::format("⚠️ npm install 执行失败: {}，尝试继续...", out.error()));
            return std::nullopt;
        }
        if (out->success()) {
            log("依赖安装完成 ✅");
            return std::nullopt;
        }
        return std::move(*out);
    };

    if (has_folder) {
        log("正在离线核对已有依赖（不访问 npm 仓库）...");
        auto args = dependency_args(npm_registry);
        args.push_back("--offline");
        const auto failed =
            run_install(std::move(args), "npm install (离线)", platform::RunOptions::within(bounds.offline_limit));
        if (!failed) return {};
        log(fmt::format("本地依赖不完整 ({})，需要从 npm 仓库补齐", npm_reason(*failed)));
    }

    const std::string registry = registry_text(npm_registry);
    log(fmt::format("正在连接 npm 仓库 {} ...", registry));
    if (const auto why = registry_unreachable(log, runner, npm_registry, npm, node_dir, bounds)) {
        const std::string error = fmt::format(
            "无法连接 npm 仓库 {} ({})，缺失的 OpenClaw 依赖无法下载，请检查网络后重新部署", registry, *why);
        log("❌ " + error);
        return std::unexpected(error);
    }

    log(fmt::format("正在从 npm 仓库下载缺失的依赖（每个请求按 npm 默认超时，最多重试 {} 次；连续 {}无进展即停止）...",
                    kNpmFetchRetries, duration_text(bounds.idle_limit)));
    const auto failed = run_install(dependency_args(npm_registry), "npm install",
                                    platform::RunOptions::until_stalled(bounds.idle_limit, bounds.online_limit));
    if (!failed) return {};
    log_failed_install(log, *failed);
    const std::string error =
        failed->stalled
            ? fmt::format("npm install 已连续 {}没有任何进展（无输出、无数据传输），已停止，请检查网络后重新部署",
                          duration_text(bounds.idle_limit))
        : failed->timed_out ? fmt::format("npm install 超过 {}仍未完成，已停止", duration_text(bounds.online_limit))
                            : fmt::format("OpenClaw 依赖安装失败 ({})，请查看日志中的 npm 输出", npm_reason(*failed));
    log("❌ " + error);
    return std::unexpected(error);
}

std::expected<void, std::string> link_globally(const LogLine& log, platform::ProcessRunner& runner, const fs::path& npm,
                                               const fs::path& node_dir, const fs::path& package_dir,
                                               const NpmBounds& bounds) {
    log("正在全局链接 OpenClaw CLI (npm install -g)...");
    const auto cmd = npm_command(
        npm, {"install", "-g", "--prefix", npm_prefix_of(node_dir).string(), package_dir.string()}, node_dir);
    const auto out =
        run_with_heartbeat(log, runner, cmd, "npm install -g",
                           platform::RunOptions::until_stalled(bounds.idle_limit, bounds.link_limit), bounds.heartbeat);
    if (!out) return std::unexpected(fmt::format("npm install -g 执行失败: {}", out.error()));
    if (out->success()) {
        log("OpenClaw CLI 全局安装完成 ✅");
        return {};
    }
    if (out->stalled)
        log(fmt::format("⚠️ npm install -g 已连续 {}没有任何进展，已停止", duration_text(bounds.idle_limit)));
    else if (out->timed_out)
        log(fmt::format("⚠️ npm install -g 超过 {}仍未完成，已停止", duration_text(bounds.link_limit)));
    log(fmt::format("npm install -g 输出: {}", output_excerpt(out->stderr_text)));
    return {};
}

}  // namespace

platform::Command npm_command(const fs::path& npm, std::vector<std::string> args, const fs::path& node_dir) {
    platform::Command cmd;
    cmd.program = npm.string();
    cmd.args = std::move(args);
    // npm's launcher finds its node through PATH: the node folder goes first.
    const std::string own = platform::get_env_text("PATH").value_or("");
    const std::string dir = node_dir.string();
    cmd.set_env("PATH", own.empty() ? dir : fmt::format("{}{}{}", dir, platform::kPathListSeparator, own));
    // npm's weekly look for a newer npm is a registry request of its own.
    cmd.set_env("npm_config_update_notifier", "false");
    // Bounds for every npm run; a command line's own settings come first.
    cmd.set_env("npm_config_fetch_retries", std::to_string(kNpmFetchRetries));
    cmd.set_env("npm_config_fetch_retry_mintimeout", std::to_string(kNpmFetchRetryMinMs));
    cmd.set_env("npm_config_fetch_retry_maxtimeout", std::to_string(kNpmFetchRetryMaxMs));
    return cmd;
}

std::expected<platform::RunOutput, std::string> run_with_heartbeat(const LogLine& log, platform::ProcessRunner& runner,
                                                                   const platform::Command& cmd, std::string_view what,
                                                                   const platform::RunOptions& options,
                                                                   std::chrono::milliseconds interval) {
    const Heartbeat beat(log, std::string(what), interval);
    return runner.run(cmd, options);
}

std::string npm_error_code(std::string_view output) {
    for (const std::string_view prefix : {"npm error code ", "npm ERR! code "}) {
        for (std::size_t at = 0; (at = output.find(prefix, at)) != std::string_view::npos; at += prefix.size()) {
            if (at != 0 && output[at - 1] != '\n') continue;
            std::string_view rest = output.substr(at + prefix.size());
            rest = rest.substr(0, rest.find_first_of("\r\n"));
            return std::string(trim_blank(rest));
        }
    }
    return {};
}

bool is_network_error_code(std::string_view code) {
    static constexpr std::array<std::string_view, 10> kNetworkCodes = {
        "ECONNREFUSED", "ENOTFOUND",   "EAI_AGAIN", "ETIMEDOUT",   "ECONNRESET",
        "EHOSTUNREACH", "ENETUNREACH", "EPIPE",     "FETCH_ERROR", "ERR_SOCKET_TIMEOUT"};
    return std::find(kNetworkCodes.begin(), kNetworkCodes.end(), code) != kNetworkCodes.end();
}

std::string_view output_excerpt(std::string_view text) { return platform::utf8_prefix(text, kOutputExcerptBytes); }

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

std::optional<fs::path> find_in_path(std::string_view name) {
    const auto path = platform::get_env_text("PATH");
    if (!path) return std::nullopt;
    return platform::resolve_program(std::string(name), std::nullopt, path);
}

std::optional<fs::path> find_openclaw_cli(const fs::path& node_dir) {
    if (!node_dir.empty())
        if (const fs::path command = tree::openclaw_command(node_dir); path_exists(command)) return command;
    return find_in_path("openclaw");
}

fs::path npm_prefix_of(const fs::path& node_dir) {
    const fs::path dir = node_dir.has_filename() ? node_dir : node_dir.parent_path();
    if (dir.filename() == kUnixBinDir && dir.has_parent_path()) return dir.parent_path();
    return dir;
}

std::expected<NpmPhaseResult, std::string> finish_openclaw_install(const LogLine& log, platform::ProcessRunner& runner,
                                                                   std::string_view npm_registry,
                                                                   const NpmPhaseInput& input,
                                                                   const NpmBounds& bounds) {
    const fs::path install_dir(input.install_dir);
    const fs::path package_dir = install_dir / tree::kPackageDir;
    // Nothing that runs npm may go on without this deployment's own node, npm and package.
    auto refuse = [&](std::string why) -> NpmPhaseResult {
        log("⚠️ " + why);
        return {std::nullopt, std::move(why), std::nullopt};
    };
    const auto node_dir = own_node_dir(input.node_path, install_dir.parent_path());
    if (!node_dir) return refuse(node_dir.error());
    const fs::path npm = tree::npm_launcher(*node_dir);
    if (!path_exists(npm)) return refuse(fmt::format("node 旁未找到 npm: {}，未运行 npm", path_text(npm)));
    if (!path_exists(package_dir))
        return refuse(fmt::format("package 目录未找到: {}，未运行 npm", path_text(package_dir)));

    if (auto deps = install_dependencies(log, runner, npm_registry, npm, *node_dir, package_dir, bounds); !deps)
        return NpmPhaseResult{std::nullopt, std::nullopt, deps.error()};
    if (auto linked = link_globally(log, runner, npm, *node_dir, package_dir, bounds); !linked)
        return std::unexpected(linked.error());

    const auto cli = find_openclaw_cli(*node_dir);
    log(fmt::format("OpenClaw CLI 安装完成: {}",
                    cli ? path_text(*cli) : std::string("请稍后通过 openclaw --version 验证")));

    if (is_folder(*node_dir)) {
        const std::string folder = canonical_folder_text(*node_dir);
        log(fmt::format("正在将 {} 添加到系统 PATH...", folder));
        if (auto added = add_to_user_path(log, folder); !added)
            log(fmt::format("⚠️ 自动设置 PATH 失败: {}，请手动添加", added.error()));
    }
    return NpmPhaseResult{cli, std::nullopt, std::nullopt};
}

}  // namespace vantrix::core
