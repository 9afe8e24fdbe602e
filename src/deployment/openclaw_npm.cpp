#include "deployment/openclaw_npm.hpp"

#include "base/path_text.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/user_path.hpp"
#include "platform/environment.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>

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

void install_dependencies(const LogLine& log, platform::ProcessRunner& runner, std::string_view npm_registry,
                          const fs::path& npm, const fs::path& node_dir, const fs::path& package_dir) {
    const fs::path deps = package_dir / kNodeModulesDir;
    if (is_folder(deps) && has_preset_dependencies(deps))
        log("检测到预置依赖，正在补齐缺失依赖 (npm install --production)...");
    else
        log("正在安装 OpenClaw 依赖 (npm install --production)...");

    // Today's registry gives the package's own dev tools a peer conflict that fails a plain
    // install (ERESOLVE); npm's older peer handling installs what the package needs.
    std::vector<std::string> args = {"install", "--production", "--legacy-peer-deps", "--no-audit", "--no-fund"};
    if (!npm_registry.empty()) args.push_back("--registry=" + std::string(npm_registry));
    auto cmd = npm_command(npm, std::move(args), node_dir);
    cmd.working_dir = package_dir;

    const auto out = runner.run(cmd);
    if (!out) {
        log(fmt::format("⚠️ npm install 执行失败: {}，尝试继续...", out.error()));
    } else if (out->success()) {
        log("依赖安装完成 ✅");
    } else {
        log(fmt::format("npm install 输出:\nstdout: {}\nstderr: {}", output_excerpt(out->stdout_text),
                        output_excerpt(out->stderr_text)));
    }
}

std::expected<void, std::string> link_globally(const LogLine& log, platform::ProcessRunner& runner, const fs::path& npm,
                                               const fs::path& node_dir, const fs::path& package_dir) {
    log("正在全局链接 OpenClaw CLI (npm install -g)...");
    const auto cmd = npm_command(
        npm, {"install", "-g", "--prefix", npm_prefix_of(node_dir).string(), package_dir.string()}, node_dir);
    const auto out = runner.run(cmd);
    if (!out) return std::unexpected(fmt::format("npm install -g 执行失败: {}", out.error()));
    if (out->success())
        log("OpenClaw CLI 全局安装完成 ✅");
    else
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
    return cmd;
}

std::string_view output_excerpt(std::string_view text) {
    if (text.size() <= kOutputExcerptBytes) return text;
    std::size_t cut = kOutputExcerptBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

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
                                                                   const NpmPhaseInput& input) {
    const fs::path install_dir(input.install_dir);
    const fs::path package_dir = install_dir / tree::kPackageDir;
    // Nothing that runs npm may go on without this deployment's own node, npm and package.
    auto refuse = [&](std::string why) -> NpmPhaseResult {
        log("⚠️ " + why);
        return {std::nullopt, std::move(why)};
    };
    const auto node_dir = own_node_dir(input.node_path, install_dir.parent_path());
    if (!node_dir) return refuse(node_dir.error());
    const fs::path npm = tree::npm_launcher(*node_dir);
    if (!path_exists(npm)) return refuse(fmt::format("node 旁未找到 npm: {}，未运行 npm", path_text(npm)));
    if (!path_exists(package_dir))
        return refuse(fmt::format("package 目录未找到: {}，未运行 npm", path_text(package_dir)));

    install_dependencies(log, runner, npm_registry, npm, *node_dir, package_dir);
    if (auto linked = link_globally(log, runner, npm, *node_dir, package_dir); !linked)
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
    return NpmPhaseResult{cli, std::nullopt};
}

}  // namespace vantrix::core
