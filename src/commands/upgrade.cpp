#include "commands/upgrade.hpp"

#include "base/digest.hpp"
#include "base/http_download.hpp"
#include "bridge/context.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

namespace vantrix::commands::upgrade {
namespace {

namespace http = core::http;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kExitDelay{1};
constexpr char kSilentInstallArg[] = "/S";
constexpr auto kInstallerMode = std::filesystem::perms::owner_all;

// Converts like a saturating float-to-integer cast: fraction dropped, NaN as 0.
std::uint32_t to_u32_saturating(double v) {
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// The body of the thread that ends the program once the installer has started: immediate,
// so the installer can replace the program's files.
[[noreturn]] void exit_after_delay() {
    std::this_thread::sleep_for(kExitDelay);
    platform::end_running_runs();
    std::_Exit(0);
}

}  // namespace

http::ClientConfig update_profile() { return http::download_client_profile(); }

bridge::UpdateProgressPayload update_progress(std::uint64_t downloaded, std::uint64_t total, double elapsed) {
    // The quotient first, then × 100, in double: 29 of 100 gives 28 (28.999...).
    const std::uint32_t percent =
        total == 0 ? 0 : to_u32_saturating(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
    return {downloaded, total, percent, elapsed > 0 ? static_cast<double>(downloaded) / 1024.0 / elapsed : 0.0};
}

std::expected<std::string, std::string> download_update_package(bridge::EventSink& events, const std::string& url,
                                                                const std::string& save_path,
                                                                const std::string& expected_sha256,
                                                                const http::ClientConfig& profile) {
    // The package is run as the installer later, so it is never taken unchecked.
    if (expected_sha256.empty()) return std::unexpected(std::string("更新包缺少 SHA256 校验值，已拒绝下载"));
    if (!core::is_sha256_hex(expected_sha256))
        return std::unexpected(fmt::format("更新包 SHA256 校验值格式无效: {}", expected_sha256));

    auto client = http::Client::build(profile);
    if (!client) return std::unexpected(fmt::format("创建 HTTP 客户端失败: {}", client.error()));

    auto outcome = http::stream_to_file(*client, url, save_path, [&](const http::DownloadTick& t) {
        const double elapsed = http::seconds_between(t.times.stream, t.now);
        bridge::emit(events, bridge::kUpdateProgressEvent,
                     bridge::to_json(update_progress(t.bytes, t.expected, elapsed)));
    });
    if (!outcome) {
        const auto& f = outcome.error();
        const char* label = "";
        switch (f.stage) {
            case http::DownloadStage::send: label = "连接失败: "; break;
            case http::DownloadStage::status: label = "HTTP 错误: "; break;
            case http::DownloadStage::create_dir: label = "创建目录失败: "; break;
            case http::DownloadStage::create_file: label = "创建文件失败: "; break;
            case http::DownloadStage::write: label = "写入文件失败: "; break;
            case http::DownloadStage::body:
            case http::DownloadStage::stalled: label = "下载中断: "; break;
        }
        return std::unexpected(fmt::format("{}{}", label, f.cause));
    }
    // The page closes its progress bar on this one, before the digest is judged.
    bridge::emit(events, bridge::kUpdateProgressEvent,
                 bridge::to_json(bridge::UpdateProgressPayload{outcome->bytes, outcome->expected, 100, 0.0}));
    if (outcome->sha256 != core::ascii_lower(expected_sha256)) {
        std::error_code ignored;
        std::filesystem::remove(save_path, ignored);
        return std::unexpected(fmt::format("SHA256 校验失败\n期望: {}\n实际: {}", expected_sha256, outcome->sha256));
    }
    return save_path;
}

bridge::CommandResult download_update(const bridge::Args& args, bridge::Context& ctx) {
    auto r = download_update_package(ctx.events, args.text("url"), args.text("savePath"), args.text("expectedSha256"),
                                     update_profile());
    if (!r) return std::unexpected(std::move(r.error()));
    return bridge::Json(std::move(*r));
}

std::expected<std::uint32_t, std::string> start_installer(platform::ProcessRunner& runner, const std::string& file_path,
                                                          const std::filesystem::path& update_dir) {
    std::error_code ec;
    const auto st = std::filesystem::status(file_path, ec);
    if (ec || !std::filesystem::exists(st)) return std::unexpected(fmt::format("安装包不存在: {}", file_path));
    // A folder, the update folder itself included, is no installer wherever it lies.
    if (!std::filesystem::is_regular_file(st))
        return std::unexpected(fmt::format("启动安装程序失败: {} 不是普通文件", file_path));

    // Only what the update download put into the private folder is ever run.
    const auto real_file = std::filesystem::canonical(file_path, ec);
    if (ec) return std::unexpected(fmt::format("启动安装程序失败: {}", platform::os_error_text(ec.value())));
    const auto real_dir = std::filesystem::canonical(update_dir, ec);
    if (ec || real_file.parent_path() != real_dir)
        return std::unexpected(fmt::format("启动安装程序失败: {} 不在更新目录 {} 中", file_path, update_dir.string()));
    std::filesystem::permissions(real_file, kInstallerMode, std::filesystem::perm_options::replace, ec);
    if (ec) return std::unexpected(fmt::format("启动安装程序失败: {}", platform::os_error_text(ec.value())));

    // A plain start: the program's standard streams and nothing else, so the installer holds
    // none of the program's connections or files (a browser's event stream under --serve).
    platform::Command command{real_file.string(), {kSilentInstallArg}, {}, std::nullopt};
    auto pid = runner.start(command);
    if (!pid) return std::unexpected(fmt::format("启动安装程序失败: {}", pid.error()));
    return *pid;
}

bridge::CommandResult install_update(const bridge::Args& args, bridge::Context& ctx) {
    const std::string& file_path = args.text("filePath");
    auto dir = platform::self_update_dir();
    if (!dir) {
        std::error_code ec;
        if (const auto st = std::filesystem::status(file_path, ec); ec || !std::filesystem::exists(st))
            return std::unexpected(fmt::format("安装包不存在: {}", file_path));
        return std::unexpected(fmt::format("启动安装程序失败: {}", dir.error()));
    }
    auto pid = start_installer(*ctx.platform.processes, file_path, *dir);
    if (!pid) return std::unexpected(std::move(pid.error()));
    try {
        std::thread(exit_after_delay).detach();
    } catch (const std::system_error&) {
        // The installer already runs and needs the program gone: end it now instead.
        platform::end_running_runs();
        std::_Exit(0);
    }
    return bridge::Json(nullptr);
}

}  // namespace vantrix::commands::upgrade
