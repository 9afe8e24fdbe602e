#include "commands/cli_install_script.hpp"

#include "bridge/events.hpp"
#include "deployment/child_output.hpp"
#include "deployment/child_process.hpp"
#include "deployment/openclaw_npm.hpp"
#include "platform/private_temp.hpp"

#include <fmt/format.h>

#include <chrono>

namespace vantrix::commands::cli {
namespace {

constexpr std::string_view kHttpsScheme = "https://";
constexpr std::string_view kScriptFileName = "openclaw_install.sh";

// The script is small: curl is ended once it moves no data for a while (and at a total behind
// that), and gives up a connection that does not open by itself.
constexpr std::chrono::seconds kCurlConnectTimeout{30};
constexpr std::chrono::minutes kCurlIdleLimit{2};
constexpr std::chrono::minutes kCurlTotalLimit{30};
// The script installs OpenClaw with npm (a 95 MB package and its dependencies): bounded as the
// npm installs are, by progress, with a backstop for one that keeps moving without ending.
constexpr std::chrono::milliseconds kScriptIdleLimit = core::kNpmIdleLimit;
constexpr std::chrono::milliseconds kScriptTotalLimit = core::kNpmOnlineBackstop;

bridge::CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

// The base address without a final slash, so the script's path is joined once.
std::string script_url(std::string_view base, std::string_view path) {
    while (base.ends_with('/')) base.remove_suffix(1);
    return std::string(base) + std::string(path);
}

bridge::CommandResult finish(bridge::Context& ctx, const platform::RunOutput& out,
                             const platform::RunOptions& options) {
    core::forward_child_output(bridge::log_to(ctx.events), out);
    if (out.success()) {
        bridge::emit_log(ctx.events, "官方安装脚本执行成功 ✅");
        return bridge::Json(true);
    }
    const auto bound = core::ended_by_bound_text("安装脚本", out, options);
    auto message =
        fmt::format("安装脚本执行失败: {}", bound ? *bound : core::strip_ansi(core::trim_blank(out.stderr_text)));
    bridge::emit_log(ctx.events, message);
    return fail(std::move(message));
}

bridge::CommandResult run_shell_script(bridge::Context& ctx, const std::vector<std::string>& flags) {
    const auto& base = ctx.settings.openclaw_install_base_url;
    if (base.empty()) return fail("未配置 OpenClaw 官方安装地址");
    // The script is run as it arrives, so it may only come over a verified secure connection.
    if (!base.starts_with(kHttpsScheme)) return fail(fmt::format("OpenClaw 官方安装地址必须使用 HTTPS: {}", base));

    auto dir = platform::PrivateTempDir::create(ctx.platform.paths->temp_dir(), "vantrix-install-");
    if (!dir) return fail(fmt::format("写入临时脚本失败: {}", dir.error()));
    const auto script = *dir / kScriptFileName;

    platform::Command curl;
    curl.program = "curl";
    // HTTPS only, also after a redirect; curl writes the file byte for byte.
    curl.args = {"-fsSL",
                 "--proto",
                 "=https",
                 "--proto-redir",
                 "=https",
                 "--connect-timeout",
                 std::to_string(kCurlConnectTimeout.count()),
                 "-o",
                 script.string(),
                 script_url(base, "/install.sh")};
    const auto fetch_bounds = platform::RunOptions::until_stalled(kCurlIdleLimit, kCurlTotalLimit);
    auto fetched = ctx.platform.processes->run(curl, fetch_bounds);
    if (!fetched) return fail(fmt::format("curl 失败: {}", fetched.error()));
    if (const auto bound = core::ended_by_bound_text("curl", *fetched, fetch_bounds))
        return fail(fmt::format("无法下载安装脚本: {}", *bound));
    if (!fetched->success()) return fail("无法下载安装脚本");

    platform::Command bash;
    bash.program = "bash";
    bash.args = {script.string()};
    bash.args.insert(bash.args.end(), flags.begin(), flags.end());
    const auto script_bounds = platform::RunOptions::until_stalled(kScriptIdleLimit, kScriptTotalLimit);
    auto ran = ctx.platform.processes->run(bash, script_bounds);
    if (!ran) return fail(fmt::format("bash 执行失败: {}", ran.error()));
    return finish(ctx, *ran, script_bounds);
}

}  // namespace

std::string powershell_install_command(std::string_view base_url, const std::vector<std::string>& flags) {
    std::string text = "irm " + script_url(base_url, "/install.ps1") + " | iex";
    for (const auto& flag : flags) {
        text += " '";
        for (const char c : flag) text += c == '\'' ? std::string("''") : std::string(1, c);
        text += '\'';
    }
    return text;
}

bridge::CommandResult run_official_install_script(bridge::Context& ctx, const std::string& script_type,
                                                  const std::vector<std::string>& flags) {
    bridge::emit_log(ctx.events, fmt::format("正在执行官方安装脚本 ({})", script_type));
    if (script_type == "sh") return run_shell_script(ctx, flags);
    if (script_type == "ps1") {
        // Windows PowerShell exists only on Windows; a Windows build runs
        // powershell_install_command() with it.
        return fail("PowerShell 执行失败: Windows PowerShell 仅在 Windows 上可用，请使用 sh 安装脚本");
    }
    return fail(fmt::format("不支持的脚本类型: {}", script_type));
}

}  // namespace vantrix::commands::cli
