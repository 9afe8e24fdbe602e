#include "bridge/command_table.hpp"

#include "commands/cleanup.hpp"
#include "commands/cli.hpp"
#include "commands/event_report.hpp"
#include "commands/info.hpp"
#include "commands/install.hpp"
#include "commands/network.hpp"
#include "commands/upgrade.hpp"

#include <array>

namespace vantrix::bridge {
namespace {

using T = ArgType;
constexpr bool req = true;
constexpr bool opt = false;

namespace c = vantrix::commands;

constexpr ArgSpec kGreet[] = {{"name", T::text, req}};
constexpr ArgSpec kPath[] = {{"path", T::path, req}};
constexpr ArgSpec kCompare[] = {{"a", T::text, req}, {"b", T::text, req}};
constexpr ArgSpec kEnabled[] = {{"enabled", T::boolean, req}};
constexpr ArgSpec kName[] = {{"name", T::text, req}};
constexpr ArgSpec kPort[] = {{"port", T::u16, req}};
constexpr ArgSpec kInstallNode[] = {{"archivePath", T::path, req}, {"installDir", T::path, req}};
constexpr ArgSpec kInstallOpenclaw[] = {{"archivePath", T::path, req},
                                        {"installDir", T::path, req},
                                        {"nodePath", T::path, req},
                                        {"depsArchivePath", T::path, opt}};
constexpr ArgSpec kDir[] = {{"dir", T::path, req}};
constexpr ArgSpec kOpenclawBin[] = {{"openclawBin", T::path, opt}};
constexpr ArgSpec kOnboard[] = {{"authChoice", T::text, req},       {"apiKey", T::text, opt},
                                {"baseUrl", T::text, opt},          {"modelId", T::text, opt},
                                {"compatibility", T::text, opt},    {"port", T::u16, req},
                                {"installDaemon", T::boolean, req}, {"openclawBin", T::path, opt}};
constexpr ArgSpec kInstallScript[] = {{"scriptType", T::text, req}, {"flags", T::text_list, req}};
constexpr ArgSpec kSpeed[] = {{"url", T::text, req},
                              {"timeoutMs", T::u64, req},
                              {"sampleBytes", T::u64, req},
                              {"fallbackUrls", T::text_list, opt}};
constexpr ArgSpec kDownload[] = {
    {"url", T::text, req}, {"destPath", T::path, req}, {"sha256", T::text, opt}, {"step", T::u32, req}};
constexpr ArgSpec kUrl[] = {{"url", T::text, req}};
constexpr ArgSpec kVerifyHash[] = {{"filePath", T::path, req}, {"expectedSha256", T::text, req}};
constexpr ArgSpec kVerifyKey[] = {{"baseUrl", T::text, req}, {"apiKey", T::text, req}, {"modelId", T::text, req}};
constexpr ArgSpec kDownloadUpdate[] = {
    {"url", T::text, req}, {"savePath", T::path, req}, {"expectedSha256", T::text, req}};
constexpr ArgSpec kFilePath[] = {{"filePath", T::path, req}};
constexpr ArgSpec kEventReport[] = {{"endpoint", T::text, req}, {"v", T::text, req}, {"a", T::i32, req},
                                    {"u", T::i32, req},         {"p", T::text, req}, {"m", T::i32, req}};

constexpr std::span<const ArgSpec> none{};

constexpr Mode S = Mode::sync;
constexpr Mode A = Mode::async;

constexpr std::array<CommandSpec, 46> kTable{{
    {"greet", S, kGreet, c::info::greet},
    {"get_home_dir", S, none, c::info::get_home_dir},
    {"get_install_root", S, none, c::info::get_install_root},
    {"get_temp_dir", S, none, c::info::get_temp_dir},
    {"get_disk_info", S, none, c::info::get_disk_info},
    {"open_directory", S, kPath, c::info::open_directory},
    {"get_app_version", S, none, c::info::get_app_version},
    {"get_platform_key", S, none, c::info::get_platform_key},
    {"compare_versions", S, kCompare, c::info::compare_versions},
    {"get_autostart", S, none, c::info::get_autostart},
    {"set_autostart", S, kEnabled, c::info::set_autostart},
    {"get_system_resources", A, none, c::info::get_system_resources},
    {"detect_platform", S, none, c::install::detect_platform},
    // Asynchronous although it only asks: it waits for a child (node, git or OpenClaw), and
    // sync commands run on the window's thread and hold up every other call meanwhile.
    {"check_dependency", A, kName, c::install::check_dependency},
    {"check_port_available", S, kPort, c::install::check_port_available},
    {"is_openclaw_deployed", S, none, c::install::is_openclaw_deployed},
    {"silent_install_node", A, kInstallNode, c::install::silent_install_node},
    {"silent_install_openclaw", A, kInstallOpenclaw, c::install::silent_install_openclaw},
    {"ensure_path_env", A, kDir, c::install::ensure_path_env},
    {"cleanup_openclaw", A, none, c::cleanup::cleanup_openclaw},
    {"get_gateway_token", A, none, c::cli::get_gateway_token},
    {"update_gateway_port", A, kPort, c::cli::update_gateway_port},
    {"get_config_gateway_port", A, none, c::cli::get_config_gateway_port},
    {"is_ai_auth_configured", A, none, c::cli::is_ai_auth_configured},
    {"get_configured_model", A, none, c::cli::get_configured_model},
    {"check_gateway_status", A, kOpenclawBin, c::cli::check_gateway_status},
    {"open_dashboard", A, kPort, c::cli::open_dashboard},
    {"run_onboard", A, kOnboard, c::cli::run_onboard},
    {"run_doctor", A, kOpenclawBin, c::cli::run_doctor},
    {"get_openclaw_version", A, kOpenclawBin, c::cli::get_openclaw_version},
    {"start_gateway", A, kOpenclawBin, c::cli::start_gateway},
    {"stop_gateway", A, kOpenclawBin, c::cli::stop_gateway},
    {"restart_gateway", A, kOpenclawBin, c::cli::restart_gateway},
    {"run_install_script", A, kInstallScript, c::cli::run_install_script},
    {"test_network_speed", A, kSpeed, c::network::test_network_speed},
    {"download_to_file", A, kDownload, c::network::download_to_file},
    {"fetch_cdn_manifest", A, kUrl, c::network::fetch_cdn_manifest},
    {"verify_local_file_hash", A, kVerifyHash, c::network::verify_local_file_hash},
    {"verify_api_key", A, kVerifyKey, c::network::verify_api_key},
    {"download_update", A, kDownloadUpdate, c::upgrade::download_update},
    {"install_update", S, kFilePath, c::upgrade::install_update},
    {"send_event_report", A, kEventReport, c::event_report::send_event_report},
    {"generate_vxid", S, none, c::event_report::generate_vxid},
    {"get_device_id", S, none, c::event_report::get_device_id},
    {"get_cached_vxid", S, none, c::event_report::get_cached_vxid},
    {"get_union_id_cmd", S, none, c::event_report::get_union_id_cmd},
}};

// The bridge's lookup rejects names outside these bounds before comparing any.
constexpr bool names_within_bounds() {
    for (const auto& spec : kTable)
        if (spec.name.size() < kShortestCommandName || spec.name.size() > kLongestCommandName) return false;
    return true;
}
static_assert(names_within_bounds());

}  // namespace

// The catalogue the bridge's lookup and dispatch read (declared in bridge/command_table.hpp).
std::span<const CommandSpec> command_table() { return kTable; }

}  // namespace vantrix::bridge
