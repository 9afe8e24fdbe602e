#pragma once

#include "platform/environment.hpp"
#include "platform/file_handle.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Child processes. Every child gets an argument vector (no shell, no quoting) and an
// environment that is the program's own, taken under the environment lock at the moment of
// the start, with the command's changes applied.
namespace vantrix::platform {

// A command that has not been started.
struct Command {
    // A path (it holds a "/") or a bare name, looked up in the PATH the child is given and
    // then in the program's own PATH.
    std::string program;
    std::vector<std::string> args;
    // Changes to the child's environment, one per name; a PATH given here is also where a
    // bare program name is looked up first.
    std::vector<EnvChange> env;
    // The child's working folder; unset: the program's.
    std::optional<std::filesystem::path> working_dir;

    // The PATH this command gives its child, when it sets one.
    const std::optional<std::string>* path_override() const;
    Command& set_env(std::string name, std::optional<std::string> value);
};

// What a captured run left.
struct RunOutput {
    int exit_code = -1;       // the exit status, -1 when the child ended by a signal
    int signal = 0;           // the signal that ended it, else 0
    bool timed_out = false;   // the run's time limit ended it
    bool stalled = false;     // the run's bound on making no progress ended it
    std::string stdout_text;  // UTF-8, invalid bytes replaced by U+FFFD
    std::string stderr_text;
    bool success() const { return exit_code == 0 && signal == 0 && !timed_out && !stalled; }
};

// How long a captured run may take. There is no run without a limit: each ends at its total
// time at the latest, and a run built with until_stalled also once it has made no progress for
// a while. When a bound ends a run, the child and its whole process group are killed and the
// output read so far is answered (RunOutput::timed_out or RunOutput::stalled).
struct RunOptions {
    // Ends at `total`.
    static RunOptions within(std::chrono::milliseconds total) { return RunOptions(total, std::nullopt); }
    // Ends once, for `idle`, the child has written nothing to its pipes and the processes of its
    // group have read or written no bytes (their I/O counters, where the system shows them), so
    // a child that still moves data is never cut off by it; and at `total` at the latest.
    static RunOptions until_stalled(std::chrono::milliseconds idle, std::chrono::milliseconds total) {
        return RunOptions(total, idle);
    }

    std::chrono::milliseconds timeout;
    std::optional<std::chrono::milliseconds> idle_timeout;

private:
    RunOptions(std::chrono::milliseconds total, std::optional<std::chrono::milliseconds> idle)
        : timeout(total), idle_timeout(idle) {}
};

// Starts and runs child processes. Implementations may be called from any thread.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs to the end, or until a bound of `options` ends it, with standard input on /dev/null,
    // reading standard output and standard error together so a child that fills one pipe never
    // stalls. The child runs in a process group of its own and ends with the program: the
    // system kills it when the calling thread ends (which waits for it), and
    // end_running_runs() its group. It keeps no descriptor of the program but its three
    // streams. Its start copies nothing of the program's memory, so it costs the same however
    // large the program has grown. The error is the cause of a failed start
    // ("... (os error N)").
    virtual std::expected<RunOutput, std::string> run(const Command& cmd, const RunOptions& options) = 0;
    // Starts a background process that outlives the call and the program: a new session,
    // all three standard streams on /dev/null. It is never waited for by the caller; the
    // runner reaps it when it ends so no zombie is left. Answers its process id.
    virtual std::expected<std::uint32_t, std::string> start_detached(const Command& cmd) = 0;
    // Like start_detached, but standard output and standard error go to the open file
    // `output` (the child gets its own copy of the descriptor; the caller closes its own), so
    // what the child said can be read later. Runners that cannot redirect start it as
    // start_detached does.
    virtual std::expected<std::uint32_t, std::string> start_detached_to(const Command& cmd, const File& output) {
        (void)output;
        return start_detached(cmd);
    }
    // Starts a process plainly (the program's standard streams, its session), not waited
    // for, reaped when it ends. Answers its process id.
    virtual std::expected<std::uint32_t, std::string> start(const Command& cmd) = 0;
    // Starts a process plainly and waits up to `limit` for it to end: its exit status when it
    // ended by then (-1 when a signal ended it), nothing when it still runs (it is then left
    // running and reaped when it ends). Runners that cannot watch start it and answer nothing.
    virtual std::expected<std::optional<int>, std::string> start_and_wait(const Command& cmd,
                                                                          std::chrono::milliseconds limit) {
        (void)limit;
        auto pid = start(cmd);
        if (!pid) return std::unexpected(pid.error());
        return std::optional<int>{};
    }
};

// Kills the process groups of the captured runs still under way (every run of the system
// runner, with the children they started in their group), after waiting a moment for the runs
// that other threads are starting at that instant. The program calls it as it ends; safe in a
// signal handler.
void end_running_runs() noexcept;

// Makes SIGTERM, SIGINT and SIGHUP end the running runs' groups before they end the program as
// they would have (one the program ignores stays ignored). A captured run asked for once such a
// signal has come does not start ("Operation canceled (os error 125)").
void end_runs_on_termination_signals();

// The runner of this operating system.
std::shared_ptr<ProcessRunner> make_system_process_runner();

// Resolves the program of a command as the runner does: a name holding "/" is taken as it is;
// a bare name is the first executable file of that name in `child_path`, then in
// `own_path` (":"-separated lists; an empty entry names the working folder). Nothing when
// no file is found.
std::optional<std::filesystem::path> resolve_program(const std::string& program,
                                                     const std::optional<std::string>& child_path,
                                                     const std::optional<std::string>& own_path);

}  // namespace vantrix::platform
