/*
 * Answers the page's commands about folders, disks, the program's version and platform, autostart
 * and the machine's load. Every command takes the call's Args and the shared Context and returns a
 * CommandResult: a JSON value, or an error text made by fail. Folder answers pass through
 * folder_as_text, so the page only gets paths it can send back exactly. Platform facilities come
 * from ctx.platform. The processor sample runs on ctx.runtime's blocking pool while memory and
 * disk are read on the calling thread.
 */
#include "commands/info.hpp"

#include "base/path_text.hpp"
#include "base/versions.hpp"
#include "bridge/context.hpp"
#include "bridge/records.hpp"
#include "deployment/home.hpp"
#include "deployment/install_root.hpp"
#include "deployment/install_tree.hpp"
#include "platform/autostart.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

namespace vantrix::commands::info {
namespace {

constexpr std::string_view kAppVersion = "1.2.20";
#ifdef VANTRIX_VERSION
// This check runs only when the build defines VANTRIX_VERSION, and a mismatch stops the compile.
static_assert(kAppVersion == VANTRIX_VERSION, "the version answered must be the program's");
#endif

#ifdef _WIN32
constexpr std::string_view kPlatformOs = "win";
#else
constexpr std::string_view kPlatformOs = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
// get_platform_key joins the OS and this value, for example "win-x64" on 64-bit Windows; any other
// processor stops the build at the #error.
constexpr std::string_view kPlatformArch = "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kPlatformArch = "arm64";
#else
#error "no platform key for this processor"
#endif

constexpr std::chrono::milliseconds kCpuSamplePause{200};

// Wrapping the text as the unexpected side lets a command return it directly as its failure.
bridge::CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

// The mean processor load over a pause of kCpuSamplePause, 0 when it cannot be read.
double sample_cpu_usage(platform::SystemInfo& system) {
    auto before = system.processor_times();
    std::this_thread::sleep_for(kCpuSamplePause);
    auto after = system.processor_times();
    // If either reading is missing, the load is 0 instead of an error, so the resources answer
    // never fails over the processor.
    if (!before || !after) return 0;
    return platform::mean_processor_load(*before, *after);
}

constexpr std::string_view kNoHomeText = "无法获取用户主目录";

// A folder as the page's text. The page builds paths from it and sends them back, so a folder
// whose name is not UTF-8 (which no text can carry unchanged) is refused rather than answered
// with replaced bytes, which would name another folder.
std::expected<std::string, std::string> folder_as_text(const std::filesystem::path& folder, std::string_view label) {
    if (!platform::is_valid_utf8(folder.native()))
        return std::unexpected(fmt::format("{}: 路径不是有效的 UTF-8 文本: {}", label, core::path_text(folder)));
    return folder.native();
}

}  // namespace

bridge::CommandResult greet(const bridge::Args& args, bridge::Context&) {
    return bridge::Json(fmt::format("你好, {}! 欢迎使用 OpenClaw!", args.text("name")));
}

bridge::CommandResult get_home_dir(const bridge::Args&, bridge::Context&) {
    auto home = core::home_dir();
    // A missing home folder fails with the same text that folder_as_text later uses as its label.
    if (!home) return fail(std::string(kNoHomeText));
    auto text = folder_as_text(*home, kNoHomeText);
    if (!text) return fail(std::move(text.error()));
    return bridge::Json(std::move(*text));
}

// Where the deployment lies: the install root the wizard last used while it holds the install
// tree, else the default root below the home folder.
bridge::CommandResult get_install_root(const bridge::Args&, bridge::Context&) {
    std::filesystem::path root;
    // A remembered root wins, and the home folder is only needed when none is remembered.
    if (auto remembered = core::remembered_install_root()) {
        root = std::move(*remembered);
    } else {
        auto home = core::home_dir();
        if (!home) return fail(std::string(kNoHomeText));
        root = core::tree::default_install_root(*home);
    }
    auto text = folder_as_text(root, "无法获取安装目录");
    if (!text) return fail(std::move(text.error()));
    return bridge::Json(std::move(*text));
}

bridge::CommandResult get_temp_dir(const bridge::Args&, bridge::Context& ctx) {
    const auto dir = ctx.platform.paths->temp_dir() / platform::kSelfUpdateDirName;
    // Private: the update package saved here is later run.
    if (auto ok = platform::ensure_private_dir(dir); !ok) return fail("创建临时目录失败: " + ok.error());
    std::string text = dir.string();
    // The check runs on the converted text, so a path that does not come out as UTF-8 is refused
    // rather than sent.
    if (!platform::is_valid_utf8(text)) return fail("临时目录路径无效");
    return bridge::Json(std::move(text));
}

bridge::CommandResult get_disk_info(const bridge::Args&, bridge::Context& ctx) {
    // Objects with sorted keys: free_bytes, mount_point, total_bytes.
    std::vector<nlohmann::json> disks;
    for (const auto& v : ctx.platform.system->fixed_volumes())
        disks.push_back(
            {{"mount_point", v.mount_point}, {"total_bytes", v.total_bytes}, {"free_bytes", v.available_bytes}});
    // A missing or non-unsigned free_bytes counts as 0 and sorts last. stable_sort keeps the
    // platform's order among equal values: free 10, 50, 50 gives the first 50, then the second 50,
    // then 10.
    const auto key = [](const nlohmann::json& d) -> std::uint64_t {
        const auto it = d.find("free_bytes");
        return it != d.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
    };
    std::stable_sort(disks.begin(), disks.end(), [&](const auto& a, const auto& b) { return key(a) > key(b); });
    try {
        // With the replace handler, invalid UTF-8 in a mount point is replaced instead of
        // throwing. Any other json error answers an empty list.
        return bridge::Json(nlohmann::json(disks).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const nlohmann::json::exception&) {
        return bridge::Json("[]");
    }
}

bridge::CommandResult open_directory(const bridge::Args& args, bridge::Context& ctx) {
    const std::string& path = args.text("path");
    std::error_code ec;
    // A status error is answered the same as a missing path, so the opener only sees paths that
    // exist.
    if (const auto st = std::filesystem::status(path, ec); ec || !std::filesystem::exists(st))
        return fail("目录不存在: " + path);
    if (auto ok = ctx.platform.opener->open(path); !ok) return fail(ok.error());
    // Success carries no value, so the page gets null.
    return bridge::Json(nullptr);
}

bridge::CommandResult get_app_version(const bridge::Args&, bridge::Context&) { return bridge::Json(kAppVersion); }

bridge::CommandResult get_platform_key(const bridge::Args&, bridge::Context&) {
    return bridge::Json(fmt::format("{}-{}", kPlatformOs, kPlatformArch));
}

bridge::CommandResult compare_versions(const bridge::Args& args, bridge::Context&) {
    return bridge::Json(core::compare_versions(args.text("a"), args.text("b")));
}

bridge::CommandResult get_autostart(const bridge::Args&, bridge::Context&) {
    return bridge::Json(platform::autostart_entry_enabled());
}

bridge::CommandResult set_autostart(const bridge::Args& args, bridge::Context& ctx) {
    const bool enabled = args.boolean("enabled");
    // The folder is opened before either branch, so failing to open it fails enabling and
    // disabling alike.
    if (auto ok = platform::open_autostart_folder(); !ok) return fail("打开注册表失败: " + ok.error());
    if (enabled) {
        auto program = ctx.platform.paths->program_path();
        if (!program) return fail("获取程序路径失败: " + program.error());
        if (auto ok = platform::write_autostart_entry(*program); !ok) return fail("写入注册表失败: " + ok.error());
    } else {
        (void)platform::remove_autostart_entry();
    }
    // The removal's result is ignored, so disabling always answers false.
    return bridge::Json(enabled);
}

bridge::CommandResult get_system_resources(const bridge::Args&, bridge::Context& ctx) {
    auto system = ctx.platform.system;
    // The 200 ms pause runs on the blocking pool, so calls at once each pay it only once.
    auto sample = std::make_shared<std::promise<double>>();
    auto cpu = sample->get_future();
    ctx.runtime.spawn_blocking([sample, system] {
        try {
            sample->set_value(sample_cpu_usage(*system));
        } catch (...) {
            // An exception reaches cpu.get() below, where it becomes a load of 0.
            sample->set_exception(std::current_exception());
        }
    });

    bridge::SystemResources r;
    if (auto mem = system->memory()) {
        r.memory_total_bytes = mem->total_bytes;
        // min keeps the subtraction from wrapping: with total 8 GiB and available reported as 10
        // GiB, used is 0.
        r.memory_used_bytes = mem->total_bytes - std::min(mem->available_bytes, mem->total_bytes);
    }
    if (auto root = system->system_volume()) {
        r.disk_total_bytes = root->total_bytes;
        // The same guard for the system volume: free above total gives 0 used.
        r.disk_used_bytes = root->free_bytes > root->total_bytes ? 0 : root->total_bytes - root->free_bytes;
    }
    try {
        // get() waits for the sampling task, about kCpuSamplePause. The clamp bounds odd readings,
        // so 103.2 becomes 100.
        r.cpu_usage = std::clamp(cpu.get(), 0.0, 100.0);
    } catch (...) {
        r.cpu_usage = 0;
    }
    return bridge::to_json(r);
}

}  // namespace vantrix::commands::info
