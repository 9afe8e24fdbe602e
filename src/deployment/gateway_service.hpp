#pragma once

#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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
// the gateway to end (it ends within seconds of SIGTERM; the unit allows it far longer). The
// caller that has a bound of its own (the status check's few seconds) passes it.
inline constexpr std::chrono::milliseconds kServiceQueryLimit{10000};
inline constexpr std::chrono::milliseconds kServiceActionLimit{120000};
// The journal's last lines of the unit, for a failure's cause.
inline constexpr std::chrono::milliseconds kJournalLimit{5000};
inline constexpr int kJournalLines = 10;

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
    std::string load_state;    // "loaded", "not-found", "bad-setting", ...
    std::string active_state;  // "active", "activating", "deactivating", "inactive", "failed", ...
    std::string sub_state;     // "running", "auto-restart", "dead", ...
    std::uint32_t main_pid = 0;
    // How the last run ended: "success", "exit-code", "signal", "core-dump", "start-limit-hit", ...
    std::string result;
    // The main process's end: its code (1 exited, 2 killed, 3 dumped core; 0 none yet) and its
    // exit status or signal number.
    int exec_main_code = 0;
    int exec_main_status = 0;
    std::string unit_file_state;  // "enabled", "disabled", "masked", ...
    // The command line the manager runs (its effective ExecStart=, drop-ins included), program
    // first; empty when it did not say.
    std::vector<std::string> exec;
    std::string restart;  // Restart=: "no", "always", "on-failure", ...
    bool loaded() const { return load_state == "loaded"; }
    // Running, starting, or waiting for its restart: the service manager will bring a gateway up.
    bool up() const;
    bool failed() const { return active_state == "failed"; }
    // Whether it starts at login; nothing when the manager names another state ("static", ...).
    std::optional<bool> enabled() const;
};

// Why the unit's last run ended, in words ("启动过于频繁，已达到启动次数限制", "退出码 78", "被信号 9
// (SIGKILL) 终止"); nothing after a clean end.
std::optional<std::string> service_failure_cause(const ServiceState& state);

// The unit's last `count` journal lines (`journalctl --user -u <unit> -n <count> --no-pager`),
// within `limit`; none when journalctl is missing, fails or passes its limit.
std::vector<std::string> service_journal_lines(platform::ProcessRunner& runner, int count = kJournalLines,
                                               std::chrono::milliseconds limit = kJournalLimit);

// A failure of the unit for a message: the state, its cause and the journal's last lines.
std::string service_failure_text(platform::ProcessRunner& runner, const ServiceState& state);

// Parses `systemctl show` output ("Name=value" lines).
ServiceState parse_service_show(std::string_view text);

// The command line of one `ExecStart=` property as `systemctl show` prints it
// ("{ path=/bin/node ; argv[]=/bin/node /x.js gateway ; ignore_errors=no ; ... }"): the
// words of its argv[], or its path alone. Empty when it names none.
std::vector<std::string> parse_shown_exec_start(std::string_view value);

// Whether systemctl's standard error says it reached no user bus: systemd 252 writes "Failed to
// connect to bus: …", systemd 257 "Failed to connect to user scope bus via local transport: …".
bool says_no_user_bus(std::string_view stderr_text);

// The one way the program runs `systemctl --user <args...>`: within `limit`, its output
// captured. The error is the cause in words: systemctl cannot be run, it passed its limit
// ("systemctl --user <verb> 超过 N 秒未应答，已终止"), or it failed (its own words, else its
// exit code); `timed_out` tells the second apart.
struct SystemctlFailure {
    std::string cause;
    bool timed_out = false;    // the manager did not answer within the limit
    bool unreachable = false;  // no systemctl, or no user bus: no manager at all
};
std::expected<platform::RunOutput, SystemctlFailure> run_systemctl(platform::ProcessRunner& runner,
                                                                   std::vector<std::string> args,
                                                                   std::chrono::milliseconds limit);

// `systemctl --user show` of any unit, the properties this program reads; the error as above.
std::expected<ServiceState, SystemctlFailure> ask_unit(platform::ProcessRunner& runner, std::string_view unit,
                                                       std::chrono::milliseconds limit);

// The unit's state, all of it from one `systemctl --user show`. The error says why there is
// none: systemctl cannot be run, fails (no user bus), or passes `limit` (told with the limit).
std::expected<ServiceState, std::string> ask_gateway_service(platform::ProcessRunner& runner,
                                                             std::chrono::milliseconds limit = kServiceQueryLimit);
// The same, nothing in place of the error.
std::optional<ServiceState> query_gateway_service(platform::ProcessRunner& runner,
                                                  std::chrono::milliseconds limit = kServiceQueryLimit);

// This deployment's service: our unit file, loaded by the service manager (a unit file the
// manager could not load, "bad-setting" or "not-found", is no service).
struct OurService {
    GatewayUnit unit;
    ServiceState state;
};
std::optional<OurService> our_gateway_service(platform::ProcessRunner& runner, const std::filesystem::path& home,
                                              std::chrono::milliseconds limit = kServiceQueryLimit);

// The main process of this deployment's service while it is up (0 when there is none); the
// process table's ownership check ties it and its descendants to the deployment. It asks the
// service manager only when our unit file is there, and not at all on a thread that holds a
// KnownServiceMain.
std::uint32_t our_service_main_pid(const std::filesystem::path& home);

// While it lives, our_service_main_pid answers `pid` on this thread without asking the service
// manager: a caller that has just asked it (the status check) passes the answer on, so one check
// asks once.
class KnownServiceMain {
public:
    explicit KnownServiceMain(std::uint32_t pid);
    ~KnownServiceMain();
    KnownServiceMain(const KnownServiceMain&) = delete;
    KnownServiceMain& operator=(const KnownServiceMain&) = delete;

private:
    std::optional<std::uint32_t> previous_;
};

// `systemctl --user <verb> openclaw-gateway.service` ("start", "stop", "restart"). A start or a
// restart of a unit the manager holds failed resets it first (`reset-failed`: a unit at its
// start limit refuses every start until then). The error is the cause: the runner's, the limit,
// or systemctl's own words, and for a failed start or restart the unit's own cause and its
// journal's last lines.
std::expected<void, std::string> gateway_service_action(platform::ProcessRunner& runner, std::string_view verb,
                                                        std::chrono::milliseconds limit = kServiceActionLimit);

// Whether this deployment's unit starts at login, as it was before an action that may change it
// (`openclaw gateway install --force`, onboarding with "--install-daemon", both enable the unit).
struct LoginStart {
    std::optional<bool> enabled;  // nothing: no unit of ours, or the manager did not say
};
LoginStart read_login_start(platform::ProcessRunner& runner, const std::filesystem::path& home,
                            std::chrono::milliseconds limit = kServiceQueryLimit);
// Puts the login start back as `before` had it (`systemctl --user enable|disable`, bounded) when
// the unit is still ours and the action changed it. The error is for the log: restoring failed.
std::expected<void, std::string> restore_login_start(platform::ProcessRunner& runner, const std::filesystem::path& home,
                                                     const LoginStart& before,
                                                     std::chrono::milliseconds limit = kServiceQueryLimit);

// `systemctl --user <args...>` within `limit`, for the removal's own runs.
platform::Command systemctl_user(std::vector<std::string> args);

// Reads the login start when made and puts it back when it goes (restore_login_start); a failure
// to put it back is sent to `log`. For the scope of an action that installs the unit anew.
class LoginStartKept {
public:
    LoginStartKept(platform::ProcessRunner& runner, std::filesystem::path home,
                   std::function<void(std::string_view)> log);
    ~LoginStartKept();
    LoginStartKept(const LoginStartKept&) = delete;
    LoginStartKept& operator=(const LoginStartKept&) = delete;

private:
    platform::ProcessRunner& runner_;
    std::filesystem::path home_;
    std::function<void(std::string_view)> log_;
    LoginStart before_;
};

}  // namespace vantrix::core
