#pragma once

#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// OpenClaw's own background service: onboarding with "--install-daemon" on a desktop session
// writes a systemd user unit and runs the gateway as that unit's main process. The unit file
// is the record that the service is this deployment's (its ExecStart names this deployment's
// node and package); the service manager knows its main process and its state. Every
// systemctl run is bounded; no systemctl, or no user bus, means no service, at once.
namespace vantrix::core {

inline constexpr std::string_view kGatewayUnit = "openclaw-gateway.service";

// How long one systemctl run may take. A query or a start answers at once; a stop waits for
// the gateway to end (it ends within seconds of SIGTERM; the unit allows it far longer).
inline constexpr std::chrono::milliseconds kServiceQueryLimit{15000};
inline constexpr std::chrono::milliseconds kServiceActionLimit{120000};

// Where OpenClaw writes its unit: below HOME, whatever XDG_CONFIG_HOME says.
std::filesystem::path gateway_unit_dir(const std::filesystem::path& home);
std::filesystem::path gateway_unit_file(const std::filesystem::path& home);

// The command line of the unit's first ExecStart= in its [Service] section, split as systemd
// splits it (blanks, double and single quotes, backslash escapes, continued lines; the
// prefixes "-@:+!" dropped). Empty when there is none.
std::vector<std::string> parse_exec_start(std::string_view unit_text);

struct GatewayUnit {
    std::filesystem::path file;
    std::vector<std::string> exec;  // its ExecStart, program first
    // The program lies in one of this deployment's tools folders and the script it runs in one
    // of the deployment's package folders.
    bool ours = false;
};

// The unit file of `home`, read (a regular file of at most 64 KiB); nothing when there is none.
std::optional<GatewayUnit> read_gateway_unit(const std::filesystem::path& home);

// Whether a command line runs this deployment's OpenClaw: a node in one of the deployment's
// tools folders running a script of one of its package folders (relative to `cwd`).
bool exec_points_into_deployment(const std::vector<std::string>& exec, const std::filesystem::path& cwd,
                                 const std::filesystem::path& home);

// The value of "--port" in a command line, when it names a port.
std::optional<std::uint16_t> exec_port(const std::vector<std::string>& exec);

// What `systemctl --user show` says of the unit.
struct ServiceState {
    std::string load_state;    // "loaded", "not-found", ...
    std::string active_state;  // "active", "activating", "deactivating", "inactive", "failed", ...
    std::string sub_state;     // "running", "auto-restart", "dead", ...
    std::uint32_t main_pid = 0;
    bool loaded() const { return load_state == "loaded"; }
    // Running, starting, or waiting for its restart: the service manager will bring a gateway up.
    bool up() const;
};

// Parses `systemctl show` output ("Name=value" lines).
ServiceState parse_service_show(std::string_view text);

// The unit's state; nothing when systemctl cannot be run, fails (no user bus) or passes its limit.
std::optional<ServiceState> query_gateway_service(platform::ProcessRunner& runner,
                                                  std::chrono::milliseconds limit = kServiceQueryLimit);

// This deployment's service: our unit file, loaded by the service manager.
struct OurService {
    GatewayUnit unit;
    ServiceState state;
};
std::optional<OurService> our_gateway_service(platform::ProcessRunner& runner, const std::filesystem::path& home);

// The main process of this deployment's service while it is up (0 when there is none); the
// process table's ownership check ties it and its descendants to the deployment. It asks the
// service manager only when our unit file is there.
std::uint32_t our_service_main_pid(const std::filesystem::path& home);

// `systemctl --user <verb> [args...] openclaw-gateway.service` ("start", "stop", "restart").
// The error is the cause: the runner's, the limit, or systemctl's own words.
std::expected<void, std::string> gateway_service_action(platform::ProcessRunner& runner, std::string_view verb,
                                                        std::chrono::milliseconds limit = kServiceActionLimit);

// `systemctl --user <args...>` within `limit`, for the removal's own runs.
platform::Command systemctl_user(std::vector<std::string> args);

}  // namespace vantrix::core
