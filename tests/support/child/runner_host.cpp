// A small program that runs children through the program's own process runner, for the tests
// of what becomes of them when the program ends. Invoked as
//   runner_host [--no-terminal] [--short-runs N] [--kill-log FILE] [--from-thread] -- PROGRAM ARGS...
// It makes SIGTERM, SIGINT and SIGHUP end the running runs as the program does, runs
// `PROGRAM exit 0` N times one after the other, then runs PROGRAM ARGS to its end (within
// 120 s) and exits with 0 when every run succeeded.
//   --no-terminal  in a mount namespace of its own, /dev/ptmx is /dev/null: no run can have a
//                  pseudo-terminal
//   --kill-log     every kill() the process makes is written to FILE as "PID SIGNAL" lines
//   --from-thread  the runs are made by a second thread while the first waits for it, as the
//                  program runs commands on threads of its own and takes signals on its main one
#include "platform/process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int g_kill_log = -1;

// Decimal digits of `n` into `out`, async-signal-safe.
std::size_t put_number(char* out, long n) {
    char digits[24];
    std::size_t len = 0;
    const bool negative = n < 0;
    unsigned long u = negative ? static_cast<unsigned long>(-n) : static_cast<unsigned long>(n);
    do digits[len++] = static_cast<char>('0' + u % 10);
    while ((u /= 10) != 0);
    std::size_t at = 0;
    if (negative) out[at++] = '-';
    while (len > 0) out[at++] = digits[--len];
    return at;
}

bool hide_pseudo_terminals() {
    if (::unshare(CLONE_NEWNS) != 0) {
        std::perror("unshare");
        return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("/dev/null", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0) {
        std::perror("mount");
        return false;
    }
    return true;
}

}  // namespace

// Every kill() of this process, the runner's included, comes here first.
extern "C" int kill(pid_t pid, int sig) noexcept {
    if (g_kill_log >= 0) {
        char line[64];
        std::size_t n = put_number(line, pid);
        line[n++] = ' ';
        n += put_number(line + n, sig);
        line[n++] = '\n';
        [[maybe_unused]] const ssize_t w = ::write(g_kill_log, line, n);
    }
    return static_cast<int>(::syscall(SYS_kill, pid, sig));
}

namespace {

// The short runs, then PROGRAM ARGS; the exit status of the host.
int run_all(char** program_args, int count, int short_runs) {
    using namespace vantrix::platform;
    auto runner = make_system_process_runner();
    Command cmd;
    cmd.program = program_args[0];
    cmd.args = {"exit", "0"};
    for (int n = 0; n < short_runs; ++n) {
        auto r = runner->run(cmd, RunOptions::within(std::chrono::seconds(30)));
        if (!r || !r->success()) {
            std::fprintf(stderr, "short run %d failed: %s\n", n, r ? r->stderr_text.c_str() : r.error().c_str());
            return 1;
        }
    }
    cmd.args.assign(program_args + 1, program_args + count);
    auto r = runner->run(cmd, RunOptions::within(std::chrono::seconds(120)));
    if (!r) {
        std::fprintf(stderr, "the run failed to start: %s\n", r.error().c_str());
        return 1;
    }
    return r->success() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantrix::platform;
    bool no_terminal = false;
    bool from_thread = false;
    int short_runs = 0;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--no-terminal") {
            no_terminal = true;
        } else if (arg == "--short-runs" && i + 1 < argc) {
            short_runs = std::atoi(argv[++i]);
        } else if (arg == "--from-thread") {
            from_thread = true;
        } else if (arg == "--kill-log" && i + 1 < argc) {
            g_kill_log = ::open(argv[++i], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
            if (g_kill_log < 0) return 70;
        } else {
            return 64;
        }
    }
    if (i >= argc) return 64;
    if (no_terminal && !hide_pseudo_terminals()) return 71;

    end_runs_on_termination_signals();
    if (!from_thread) return run_all(argv + i, argc - i, short_runs);
    int status = 1;
    std::thread runs([&] { status = run_all(argv + i, argc - i, short_runs); });
    runs.join();
    return status;
}
