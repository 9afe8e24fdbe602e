#include "commands/event_report.hpp"

#include "base/digest.hpp"
#include "bridge/context.hpp"
#include "bridge/json.hpp"
#include "deployment/child_output.hpp"
#include "deployment/install_tree.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/registry.hpp"
#include "platform/shared_library.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cstdio>
#include <limits>

namespace vantrix::commands::event_report {
namespace {

namespace http = core::http;
using std::chrono::seconds;

constexpr std::chrono::milliseconds kReportTimeout = seconds(8);
constexpr std::size_t kVxidBytes = 16;
constexpr std::size_t kVxidHexLength = 32;
// Far more than an identifier and a line end; anything longer is no cache of ours.
constexpr std::size_t kMaxVxidCacheBytes = 4096;
constexpr std::int32_t kMinUnionId = 1;
constexpr std::int32_t kMaxUnionId = 65535;

using VxidGetIdentify = std::int32_t (*)(std::uint8_t*);

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::string> write_cache(const std::optional<std::filesystem::path>& cache_file, const std::string& id) {
    if (!cache_file) return std::string("无法确定缓存路径");
    // The folder is OpenClaw's and already there (cache_may_be_written); it is never made here.
    // The open never waits, so that a named pipe at the path fails the write instead of holding it.
    auto file = platform::File::create_or_empty(*cache_file, 0644);
    if (!file) return fmt::format("写入文件失败: {}", file.error().message);
    if (auto written = file->write_all(id); !written) return fmt::format("写入文件失败: {}", written.error().message);
    return std::nullopt;
}

bool entry_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// The cache lies in OpenClaw's own folder. A file there before OpenClaw has written its
// configuration makes OpenClaw's first onboarding treat the folder as an earlier state and take
// about a third longer, so the cache waits for that configuration; until then the library
// answers (the same identifier each time).
bool cache_may_be_written(const std::filesystem::path& cache_file) {
    return entry_exists(cache_file) || entry_exists(cache_file.parent_path() / core::tree::kConfigFileName);
}

// Loads the library afresh, asks it for the 16 bytes and frees it again, also on failure.
std::expected<std::string, std::string> identify_with(const std::filesystem::path& library) {
    auto lib = platform::SharedLibrary::load(library);
    if (!lib)
        return std::unexpected(fmt::format("加载 {} 失败 ({}): {}", kVxidLibraryName, library.string(), lib.error()));
    auto symbol = lib->symbol(kVxidExport);
    if (!symbol) return std::unexpected(fmt::format("获取 {} 符号失败: {}", kVxidExport, symbol.error()));

    std::array<std::uint8_t, kVxidBytes> buffer{};
    const auto identify = reinterpret_cast<VxidGetIdentify>(*symbol);
    const std::int32_t status = identify(buffer.data());
    if (status < 0) return std::unexpected(fmt::format("{} 返回错误码: {}", kVxidExport, status));
    return core::encode_hex_upper(buffer);
}

}  // namespace

// ---- usage report -----------------------------------------------------------------------

std::string sign_usage_event(std::int32_t a, std::string_view p, std::string_view v, std::int32_t m) {
    return core::md5_hex(fmt::format("{}{}{}{}", a, p, v, m)).substr(8, 16);
}

std::string usage_event_body(const UsageEvent& e) {
    bridge::Json body = bridge::Json::object();
    body["a"] = e.a;
    body["k"] = sign_usage_event(e.a, e.p, e.v, e.m);
    body["m"] = e.m;
    body["p"] = e.p;
    body["u"] = e.u;
    body["v"] = e.v;
    return bridge::to_json_text(body);
}

std::optional<std::int32_t> parse_i32_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

http::ClientConfig report_profile() { return http::make_profile(kReportTimeout, kReportTimeout, false); }

std::expected<std::int32_t, std::string> post_usage_event(const std::string& base_url, const UsageEvent& event,
                                                          const http::ClientConfig& profile) {
    std::string_view base = base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    if (base.empty())
        return std::unexpected(std::string("请求失败: 未配置使用统计服务地址 (VANTRIX_USAGE_REPORT_BASE_URL)"));

    http::Request request;
    request.method = "POST";
    request.url = fmt::format("{}/api/{}", base, event.endpoint);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = usage_event_body(event);

    auto client = http::Client::build(profile);
    if (!client) return std::unexpected(fmt::format("创建 HTTP 客户端失败: {}", client.error()));
    auto response = client->fetch(request);
    if (!response) return std::unexpected(fmt::format("请求失败: {}", response.error().message));
    // The status is not looked at: the service's verdict is the body.
    if (response->body_error) return std::unexpected(fmt::format("读取响应失败: {}", response->body_error->message));
    const std::string text = http::decode_body_text(response->body, response->head.content_type);
    if (auto n = parse_i32_decimal(core::trim_blank(text))) return *n;
    return std::unexpected(fmt::format("响应解析失败: {}", text));
}

bridge::CommandResult send_event_report(const bridge::Args& args, bridge::Context& ctx) {
    UsageEvent event{args.text("endpoint"), args.text("v"), args.i32("a"),
                     args.i32("u"),         args.text("p"), args.i32("m")};
    auto r = post_usage_event(ctx.settings.usage_report_base_url, event, report_profile());
    if (!r) return std::unexpected(std::move(r.error()));
    return bridge::Json(*r);
}

// ---- device identifier ------------------------------------------------------------------

std::optional<std::filesystem::path> vxid_cache_path(const core::EnvLookup& env) {
    const auto home = env("HOME");
    if (!home || home->empty()) return std::nullopt;
    return std::filesystem::path(*home) / ".openclaw" / "vxid";
}

VxidPlaces vxid_places(bridge::Context& ctx) {
    return VxidPlaces{ctx.platform.paths->program_path(), ctx.settings.vxid_fallback_dir, vxid_cache_path()};
}

std::optional<std::string> read_cached_vxid(const std::optional<std::filesystem::path>& cache_file) {
    if (!cache_file) return std::nullopt;
    // The identifier is 32 characters; a pipe or a device at the path is no cache.
    const auto content = platform::read_regular_file(*cache_file, kMaxVxidCacheBytes);
    if (!content) return std::nullopt;
    if (!platform::is_valid_utf8(*content)) return std::nullopt;
    const std::string_view id = core::trim_blank(*content);
    if (id.size() != kVxidHexLength) return std::nullopt;
    for (char c : id)
        if (!is_hex_digit(c)) return std::nullopt;
    return std::string(id);
}

std::expected<std::string, std::string> resolve_vxid(const VxidPlaces& places) {
    if (auto cached = read_cached_vxid(places.cache_file)) return *cached;

    if (!places.program_path) return std::unexpected(fmt::format("获取 exe 路径失败: {}", places.program_path.error()));
    const auto dir = places.program_path->parent_path();
    if (dir.empty()) return std::unexpected(std::string("无法获取 exe 所在目录"));

    const auto beside = dir / kVxidLibraryName;
    std::filesystem::path library;
    // The full paths searched, for the message: a relative fallback folder lies below the
    // program's folder (never the working folder); an empty one is not searched at all.
    std::string searched = beside.string();
    if (entry_exists(beside)) {
        library = beside;
    } else if (!places.fallback_dir.empty()) {
        const auto fallback = (dir / places.fallback_dir / kVxidLibraryName).lexically_normal();
        searched += ", " + fallback.string();
        if (entry_exists(fallback)) library = fallback;
    }
    if (library.empty()) return std::unexpected(fmt::format("找不到 {}，已搜索: {}", kVxidLibraryName, searched));

    auto id = identify_with(library);
    if (!id) return id;
    if (places.cache_file && !cache_may_be_written(*places.cache_file)) return id;
    if (auto problem = write_cache(places.cache_file, *id))
        std::fprintf(stderr, "[vxid] 写入缓存失败: %s\n", problem->c_str());
    return id;
}

bridge::CommandResult generate_vxid(const bridge::Args&, bridge::Context& ctx) {
    auto r = resolve_vxid(vxid_places(ctx));
    if (!r) return std::unexpected(std::move(r.error()));
    return bridge::Json(std::move(*r));
}

bridge::CommandResult get_device_id(const bridge::Args& args, bridge::Context& ctx) { return generate_vxid(args, ctx); }

bridge::CommandResult get_cached_vxid(const bridge::Args&, bridge::Context&) {
    if (auto id = read_cached_vxid(vxid_cache_path())) return bridge::Json(std::move(*id));
    return bridge::Json(nullptr);
}

// ---- union id ---------------------------------------------------------------------------

std::int32_t union_id_from_text(const std::optional<std::string>& text) {
    if (!text) return kDefaultUnionId;
    const auto n = parse_i32_decimal(*text);
    if (!n || *n < kMinUnionId || *n > kMaxUnionId) return kDefaultUnionId;
    return *n;
}

std::int32_t read_union_id() {
    // A missing key or value, another type and a damaged hive all give the default.
    const auto value = platform::read_reg_value(platform::Hive::local_machine, kUnionIdKey, kUnionIdValue);
    if (!value || !*value) return kDefaultUnionId;
    const platform::RegValue& v = **value;
    std::optional<std::string> text;
    if (const std::string* t = v.text()) {
        text = *t;
        while (!text->empty() && text->back() == '\0') text->pop_back();
    } else if (v.type == platform::RegType::multi_sz) {
        const auto& parts = std::get<std::vector<std::string>>(v.data);
        text = fmt::format("{}", fmt::join(parts, "\n"));
    }
    return union_id_from_text(text);
}

bridge::CommandResult get_union_id_cmd(const bridge::Args&, bridge::Context&) { return bridge::Json(read_union_id()); }

}  // namespace vantrix::commands::event_report
