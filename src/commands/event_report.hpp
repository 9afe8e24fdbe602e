#pragma once

#include "app/settings.hpp"
#include "base/http_client.hpp"
#include "bridge/command.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Device identifier, union id and the usage report.
namespace vantrix::commands::event_report {

bridge::CommandResult send_event_report(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult generate_vxid(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_device_id(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_cached_vxid(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult get_union_id_cmd(const bridge::Args& args, bridge::Context& ctx);

// ---- usage report -----------------------------------------------------------------------

struct UsageEvent {
    std::string endpoint;
    std::string v;
    std::int32_t a = 0;
    std::int32_t u = 0;
    std::string p;
    std::int32_t m = 0;
};

// The report service's signature: MD5 over the decimal text of `a`, then `p`, then `v`,
// then the decimal text of `m`, joined with nothing between; the answer is the 9th to the
// 24th character (16 in all) of the lower-case hexadecimal digest.
std::string sign_usage_event(std::int32_t a, std::string_view p, std::string_view v, std::int32_t m);

// {"a":..,"k":"..","m":..,"p":"..","u":..,"v":".."}, compact, members in byte order.
std::string usage_event_body(const UsageEvent& event);

// An optional "+" or "-", then decimal digits, within the signed 32-bit range.
std::optional<std::int32_t> parse_i32_decimal(std::string_view text);

core::http::ClientConfig report_profile();
std::expected<std::int32_t, std::string> post_usage_event(const std::string& base_url, const UsageEvent& event,
                                                          const core::http::ClientConfig& profile);

// ---- device identifier ------------------------------------------------------------------

#ifdef _WIN32
inline constexpr std::string_view kVxidLibraryName = "vxid.dll";
#else
inline constexpr std::string_view kVxidLibraryName = "libvxid.so";
#endif
inline constexpr std::string_view kVxidExport = "VXIDGetIdentify";

// Where the identifier comes from: the program's own path (the library beside it), the
// fallback folder, and the cache file (none when the profile folder is unknown).
struct VxidPlaces {
    std::expected<std::filesystem::path, std::string> program_path;
    std::string fallback_dir;
    std::optional<std::filesystem::path> cache_file;
};

// This machine's places: the program path from the context's facilities, the fallback folder
// from the settings, the cache below HOME.
VxidPlaces vxid_places(bridge::Context& ctx);

// The cache file "vxid" in ".openclaw" of the profile folder (HOME here), if HOME is set.
std::optional<std::filesystem::path> vxid_cache_path(const core::EnvLookup& env = core::process_env);
std::optional<std::string> read_cached_vxid(const std::optional<std::filesystem::path>& cache_file);
// The cached identifier, else the library's, which is then cached.
std::expected<std::string, std::string> resolve_vxid(const VxidPlaces& places);

// ---- union id ---------------------------------------------------------------------------

inline constexpr std::int32_t kDefaultUnionId = 1111;
inline constexpr std::string_view kUnionIdKey = "SOFTWARE\\Brenhaven\\Vantrix";
inline constexpr std::string_view kUnionIdValue = "union_id";
// The stored text as a union id: from 1 to 65535, else the default.
std::int32_t union_id_from_text(const std::optional<std::string>& text);
// "union_id" under HKEY_LOCAL_MACHINE "SOFTWARE\Brenhaven\Vantrix", read afresh.
std::int32_t read_union_id();

}  // namespace vantrix::commands::event_report
