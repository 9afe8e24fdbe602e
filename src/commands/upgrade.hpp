#pragma once

#include "base/http_client.hpp"
#include "bridge/command.hpp"
#include "bridge/events.hpp"
#include "bridge/records.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

// Self-update download and hand-over to the installer.
namespace vantrix::commands::upgrade {

bridge::CommandResult download_update(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult install_update(const bridge::Args& args, bridge::Context& ctx);

// The bodies behind the commands; tests pass shorter time-outs and folders of their own.

core::http::ClientConfig update_profile();
std::expected<std::string, std::string> download_update_package(bridge::EventSink& events, const std::string& url,
                                                                const std::string& save_path,
                                                                const std::string& expected_sha256,
                                                                const core::http::ClientConfig& profile);

// The "update-progress" figures after `downloaded` of `total` (0: unknown) in `elapsed` s.
bridge::UpdateProgressPayload update_progress(std::uint64_t downloaded, std::uint64_t total, double elapsed);

// Starts the installer at `file_path` with the single argument "/S" after checking that it
// is a regular file directly inside `update_dir`; answers its process id. It gets the
// program's standard streams and no other descriptor; the runner reaps it, nobody waits for it.
std::expected<std::uint32_t, std::string> start_installer(platform::ProcessRunner& runner, const std::string& file_path,
                                                          const std::filesystem::path& update_dir);

}  // namespace vantrix::commands::upgrade
