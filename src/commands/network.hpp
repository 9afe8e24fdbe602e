#pragma once

#include "base/http_client.hpp"
#include "bridge/command.hpp"
#include "bridge/events.hpp"
#include "bridge/records.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

// Route probes, downloads, digests and the API-key probe.
namespace vantrix::commands::network {

bridge::CommandResult test_network_speed(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult download_to_file(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult fetch_cdn_manifest(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult verify_local_file_hash(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult verify_api_key(const bridge::Args& args, bridge::Context& ctx);

// The bodies behind the commands, with the client profile as a parameter so that tests can
// shorten the time-outs. The commands pass the profiles below.

// One probe is bounded whatever it is given: it tries at most `max_addresses` addresses (the
// page passes a few) and ends within `total_limit`, each attempt's time-out shortened to what
// is left of it.
struct SpeedProbeOptions {
    std::chrono::milliseconds retry_pause{500};
    core::EnvLookup env = core::process_env;
    std::size_t max_addresses = 16;
    std::chrono::milliseconds total_limit{300'000};
};
bridge::SpeedTestResult probe_routes(bridge::EventSink& events, const std::vector<std::string>& urls,
                                     std::uint64_t timeout_ms, std::uint64_t sample_bytes,
                                     const SpeedProbeOptions& options = {});

struct FileDownload {
    std::string url;
    std::string dest_path;
    std::optional<std::string> sha256;
    std::uint32_t step = 0;
};
core::http::ClientConfig download_profile();
std::expected<bridge::DownloadResult, std::string> download_file(bridge::EventSink& events, const FileDownload& request,
                                                                 const core::http::ClientConfig& profile);
// The "deploy:progress" figures after `bytes` of `expected` (0: unknown) in `elapsed` seconds.
bridge::ProgressPayload download_progress(std::uint32_t step, std::uint64_t bytes, std::uint64_t expected,
                                          double elapsed);

core::http::ClientConfig manifest_profile();
std::expected<std::string, std::string> fetch_manifest(const std::string& url, const core::http::ClientConfig& profile);

// SHA-256 of a file read in 64 KiB blocks, compared with the expected digest lower-cased.
std::expected<bridge::HashCheckResult, std::string> check_file_hash(const std::string& path,
                                                                    const std::string& expected_sha256);

core::http::ClientConfig api_key_profile();
std::expected<std::string, std::string> probe_api_key(const std::string& base_url, const std::string& api_key,
                                                      const std::string& model_id,
                                                      const core::http::ClientConfig& profile);
// {"max_tokens":5,"messages":[{"content":"Hi","role":"user"}],"model":...,"stream":false}
std::string api_key_request_body(const std::string& model_id);
// At most the first 200 bytes of a UTF-8 text, never cutting a character.
std::string utf8_excerpt(const std::string& text, std::size_t max_bytes = 200);

}  // namespace vantrix::commands::network
