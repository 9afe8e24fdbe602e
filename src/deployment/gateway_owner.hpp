#pragma once

#include "deployment/gateway_process.hpp"
#include "deployment/gateway_service.hpp"
#include "platform/listeners.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whose gateway it is, asked once. One survey of this deployment's home and port answers what
// every gateway decision needs: who listens on the configured port, on the port its unit
// serves and wherever the program's own recorded gateway listens; which of them is this
// deployment's; what would bring each back once it is ended; and where the unit stands. The
// status, the start, the stop, the restart, the port change, the model save's restart and the
// removal decide from it: none of them reads the process table, the socket table or the
// service manager on its own.
namespace vantrix::core {

// What brings a gateway back once it is ended.
enum class Comeback {
    nobody,      // nothing: its parent is the program, the init process, the orphan reaper
    our_unit,    // this deployment's own service (stopped through its manager, never behind it)
    other_unit,  // another unit whose manager restarts it (Restart= other than "no")
    parent,      // a process that started it and is neither the program nor a reaper
    unknown,     // its unit's manager did not answer: nothing says
};

// One process of interest: a listener on one of the surveyed ports, or the recorded gateway.
struct SurveyedProcess {
    std::uint32_t pid = 0;
    std::uint64_t start_ticks = 0;
    std::vector<std::uint16_t> ports;  // the surveyed ports it listens on
    bool known = false;                // the process table could tell what it is
    bool ours = false;                 // this deployment's OpenClaw (is_deployment_process)
    bool service_main = false;         // the unit's main process, or one of its descendants
    bool recorded = false;             // the program's own start record names it (or an ancestor)
    std::string label;                 // its command line, for messages
    Comeback comeback = Comeback::nobody;
    std::string comeback_unit;       // other_unit, unknown: the unit it runs in
    std::uint32_t comeback_pid = 0;  // parent: the process that started it, and when that began
    std::uint64_t comeback_ticks = 0;
    std::string comeback_label;
    bool listens_on(std::uint16_t port) const;
};

// Where this deployment's unit stands.
struct UnitSurvey {
    // The manager was asked and answered; it did not answer within the limit (silent); or
    // there is no manager to ask (no systemctl, no user bus) or no unit file of ours.
    enum class Manager { not_asked, answered, silent, unreachable } manager = Manager::not_asked;
    std::string manager_error;          // silent, unreachable: what systemctl said or did
    std::optional<GatewayUnit> file;    // the unit file below the home, when there is one
    bool ours = false;                  // the unit runs this deployment's OpenClaw
    std::optional<ServiceState> state;  // answered and loaded
    std::optional<std::uint16_t> port;  // the port its command line serves
    // "running", "starting", "restarting" (the manager waits to start it again), "stopping",
    // "stopped", "failed"; "unknown" while the manager is silent; "" without a unit of ours.
    std::string phase;
    std::optional<std::string> cause;  // why its last run ended, when not cleanly
    // The service's gateway is driven through the manager: our unit, loaded by a manager that answered.
    bool drives() const { return ours && state && state->loaded(); }
    // The manager is bringing a gateway up or keeps one running.
    bool up() const { return drives() && state->up(); }
};

struct GatewaySurvey {
    std::filesystem::path home;
    std::uint16_t configured_port = 0;
    // The port of a readable configuration; nothing when it is missing or cannot be read (the
    // configured port is then the fallback).
    std::optional<std::uint16_t> readable_port;
    UnitSurvey unit;
    // The program's own gateway by its record: running as the recorded process and this
    // deployment's; `record_refused` names a running process the record named that is not.
    std::optional<GatewayStart> record;
    std::optional<std::string> record_refused;
    std::optional<std::uint16_t> record_port;  // the surveyed port the recorded gateway listens on
    // Every listener on a surveyed port, then the recorded gateway when it listens on none.
    std::vector<SurveyedProcess> processes;
    std::vector<std::uint16_t> ports;  // the surveyed ports, the configured one first

    // This deployment's process that listens on `port`; nothing when none does.
    const SurveyedProcess* ours_on(std::uint16_t port) const;
    // The first listener on `port` that is not this deployment's (or cannot be told).
    const SurveyedProcess* other_on(std::uint16_t port) const;
    // Every process of this deployment the survey found.
    std::vector<const SurveyedProcess*> ours() const;
    // Where this deployment's gateway listens now: the configured port, else the unit's, else
    // the recorded gateway's; nothing when none of ours listens.
    std::optional<std::uint16_t> our_port() const;
    // The lifecycle: the service's gateway, through the manager, or the program's own.
    bool through_service() const { return unit.drives(); }
};

struct SurveyOptions {
    // One question to the service manager about this deployment's unit.
    std::chrono::milliseconds manager_limit = kServiceQueryLimit;
    // Whether to find what would bring each gateway of ours back (reads control groups and
    // ancestors, and may ask the manager of another unit): a stop and a start need it, a
    // status check does not.
    bool comebacks = true;
    // A port more to look at (a port change's old port).
    std::optional<std::uint16_t> also_port;
};

// Whether `pid` is `main` or descends from it (a walk up the parents, bounded).
bool descends_from(platform::ListenerTable& table, std::uint32_t pid, std::uint32_t main);

// The survey. `configured_port` is the port the configuration names now (its fallback when it
// names none). The manager is asked once, within `manager_limit`, only when the unit file
// below `home` is there; the record is vetted (a record that names another process is removed).
GatewaySurvey survey_gateway(platform::ListenerTable& table, platform::ProcessRunner& runner,
                             const std::filesystem::path& home, std::uint16_t configured_port,
                             const SurveyOptions& options = {});

// The service unit a process runs in, from the text of its control-group membership
// (/proc/<pid>/cgroup: the unified hierarchy's line, else systemd's own): the innermost
// group when it is a ".service" other than a user's service manager ("user@<uid>.service").
// Nothing for a session, a scope or a slice.
std::optional<std::string> service_unit_of_cgroup(std::string_view cgroup_text);

// What brings `pid` back once it is ended, as the survey tells it (exposed for a watch that
// needs it for a single process).
void find_comeback(platform::ListenerTable& table, platform::ProcessRunner& runner, const GatewaySurvey& survey,
                   SurveyedProcess& process);

// Where a user service manager runs the program (its control group lies below "user@<uid>.service"),
// the words that start a command in a transient scope of its own (`systemd-run --user --scope`),
// so that the unit or scope the program runs in (the desktop's autostart unit of it, for one)
// never holds the gateway it starts: the command is exec'd in place, its process id stays the
// one started. Nothing without such a manager, or when the manager refuses a scope (a short
// trial run within `limit` says so); the command then starts as it is.
std::optional<std::vector<std::string>> own_scope_prefix(platform::ProcessRunner& runner,
                                                         std::chrono::milliseconds limit);

// A gateway of ours that holds its port and does not answer is hung only once it has failed
// to answer repeatedly over a while: a gateway that paused a few seconds (a long garbage
// collection, a busy machine) is not. Every probe of a gateway of ours is noted here (the
// status check's and a start's), per process (pid and start time); an answer clears it.
struct HungRule {
    std::chrono::milliseconds over{30000};  // the misses span at least this long
    int misses = 2;                         // and are at least this many
};
class AnswerMisses {
public:
    using Clock = std::chrono::steady_clock;
    void note(std::uint32_t pid, std::uint64_t start_ticks, bool answered, Clock::time_point now = Clock::now());
    bool hung(std::uint32_t pid, std::uint64_t start_ticks, const HungRule& rule,
              Clock::time_point now = Clock::now()) const;

private:
    struct Entry {
        std::uint32_t pid = 0;
        std::uint64_t start_ticks = 0;
        Clock::time_point first{};
        int count = 0;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};
// The program's one memory of missed answers.
AnswerMisses& answer_misses();

}  // namespace vantrix::core
