#pragma once

#include "bridge/command.hpp"
#include "bridge/context.hpp"
#include "deployment/gateway_owner.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Starting, stopping and restarting the gateway. The gateway is found through its port on
// 127.0.0.1, read afresh from OpenClaw's configuration, and through the record of the last
// start (deployment/gateway_process.hpp). Only this deployment's OpenClaw, or a process this program
// started, is ever ended; another program on the port is named and left running.
namespace vantrix::commands::cli {

// The waits of the gateway commands. The commands use default_gateway_waits(); tests pass
// short ones and a sleep of their own so that nothing waits for real.
struct GatewayWaits {
    // Readiness of a start: a wait before the first probe, then one before each further probe,
    // for as long as the started process lives. The newer OpenClaw takes 13 to 31 s until it
    // accepts connections on an idle machine, and took 50 to 70 s on two loaded cores, so the
    // probes cover about two minutes; a process that ends fails the start at once.
    std::chrono::milliseconds first_probe_delay{2000};
    std::chrono::milliseconds probe_interval{3000};
    int readiness_probes = 40;
    // A gateway is ready when it answers HTTP, as the status check asks: the newer OpenClaw
    // accepts connections a while before it answers on a loaded machine. Each such probe
    // waits this long, as long as the status check's.
    std::chrono::milliseconds answer_timeout{3000};
    // After ending the port's listener, before looking again.
    std::chrono::milliseconds after_kill{1000};
    // Between the stop and the start of a restart.
    std::chrono::milliseconds restart_pause{1000};
    // The stop's last resort, OpenClaw's own `gateway stop --force`: it signals the gateway and
    // waits for it, a few seconds on an idle machine; beyond this limit its process group is
    // ended and the stop fails.
    std::chrono::milliseconds forced_stop_limit{90000};
    // After a stop has ended a gateway that another process started (its parent is neither
    // this program nor the process that adopts orphans), how long it looks whether that
    // supervisor brings it back or ends itself, and how often. Nothing is watched for a
    // gateway nothing can bring back.
    std::chrono::milliseconds stop_watch{8000};
    std::chrono::milliseconds stop_watch_interval{500};
    // One systemctl start, stop or restart of OpenClaw's own service.
    std::chrono::milliseconds service_action_limit{120000};
    // One question to the service manager (`systemctl --user show`); it answers at once.
    std::chrono::milliseconds service_query_limit{10000};
    // What every question a stop puts to the service manager may take together, so a manager
    // that never answers still leaves the stop's answer within about half a minute.
    std::chrono::milliseconds stop_service_budget{20000};
    // A gateway of ours that holds the port, has run this long and does not answer HTTP is
    // hung: a start or restart ends it and starts it again. Younger, it may still be starting.
    std::chrono::milliseconds hung_after{120000};
    // ... and has missed answering repeatedly over a while (each probe of it, the status
    // check's too, is noted): one missed answer is a pause, not a hang.
    core::HungRule hung_rule{};
    std::function<void(std::chrono::milliseconds)> sleep;
};

const GatewayWaits& default_gateway_waits();

// How long a start waits for its process to listen, the probes' own time left out.
std::chrono::milliseconds start_limit(const GatewayWaits& waits);

// Held by every start, stop, restart and port change of the gateway, and by the removal while
// it ends the deployment's processes: one such piece of work runs at a time in the program, and
// a second call waits for the first to end. The functions below take it themselves; a caller
// that must keep the gateway still over more work (a port change and the write that follows
// it) holds it around both.
[[nodiscard]] std::unique_lock<std::recursive_mutex> gateway_lifecycle_lock();

// Whether a listener on `port` is this deployment's OpenClaw, by the rule the start uses. When
// not, `other` names what listens there ("<command line> (PID n)"; empty when the process table
// cannot tell). When it is and `pid` is given, that listener's process id is put there.
bool deployment_gateway_listens(bridge::Context& ctx, std::uint16_t port, std::string& other,
                                std::uint32_t* pid = nullptr);

// The program that runs OpenClaw's command line: `openclawBin` when given, else "openclaw"
// (which build_cli_command runs as the located deployment).
std::string openclaw_program(const bridge::Args& args);

// The stop's last resort is this deployment's own command line, whatever `program` names.
bridge::CommandResult stop_gateway_with(bridge::Context& ctx, const std::string& program, const GatewayWaits& waits);
bridge::CommandResult start_gateway_with(bridge::Context& ctx, const std::string& program, const GatewayWaits& waits);
bridge::CommandResult restart_gateway_with(bridge::Context& ctx, const std::string& program, const GatewayWaits& waits);

// Before the gateway port changes from `current` to `next`: a gateway of this deployment that
// listens on the current port (or is still starting) would stay there (OpenClaw does not move
// a running gateway to a new port), so it is ended first; this deployment's own service is
// stopped through the service manager. Another program on the port is left running, and a
// "deploy:log" line says so. Answers whether a process was ended.
// When this deployment's service is up and the service manager does not stop it, nothing is
// ended (the manager would only start it again on the old port) and, when `failure` is given,
// the cause is put there for the caller to fail with.
bool stop_gateway_for_port_change(bridge::Context& ctx, std::uint16_t current, std::uint16_t next,
                                  std::string* failure = nullptr);

// This deployment's installed service carries the port in its unit (its ExecStart and
// environment): OpenClaw's own `gateway install --force --port <port>` writes the unit anew,
// and starts the service on that port. Nothing is done without such a service. The error is
// the message for the caller.
std::expected<void, std::string> move_service_to_port(bridge::Context& ctx, std::uint16_t port,
                                                      std::chrono::milliseconds limit);

// Whether this deployment's service is installed: our unit file, loaded by the service manager.
bool deployment_service_installed(bridge::Context& ctx);

// The service unit a process runs in, from the text of its control-group membership
// (/proc/<pid>/cgroup: the unified hierarchy's line, else systemd's own): the innermost
// group when it is a ".service" other than a user's service manager ("user@<uid>.service").
// Nothing for a session, a scope or a slice.
std::optional<std::string> service_unit_of_cgroup(std::string_view cgroup_text);

}  // namespace vantrix::commands::cli
