#include "commands/network.hpp"

namespace vantrix::commands::network {

bridge::CommandResult test_network_speed(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("test_network_speed"); }
bridge::CommandResult download_to_file(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("download_to_file"); }
bridge::CommandResult fetch_cdn_manifest(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("fetch_cdn_manifest"); }
bridge::CommandResult verify_local_file_hash(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("verify_local_file_hash"); }
bridge::CommandResult verify_api_key(const bridge::Args&, bridge::Context&) { return bridge::not_implemented("verify_api_key"); }

} // namespace vantrix::commands::network
