#pragma once

#include "bridge/command.hpp"

// Route probes, downloads, digests and the API-key probe.
namespace vantrix::commands::network {

bridge::CommandResult test_network_speed(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult download_to_file(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult fetch_cdn_manifest(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult verify_local_file_hash(const bridge::Args& args, bridge::Context& ctx);
bridge::CommandResult verify_api_key(const bridge::Args& args, bridge::Context& ctx);

} // namespace vantrix::commands::network
