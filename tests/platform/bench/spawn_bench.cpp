// Benchmark driver (not a test), used by bench/bench_spawn.sh: the process runner's captured
// run of a command against posix_spawn of the same command with its output read through two
// pipes, run by run and interleaved, first as the program is, then with its memory grown.
//   spawn_bench RUNS GROW_MIB PROGRAM [ARGS...]
// Prints, for each memory size, the median wall time and the median of the program's own
// processor time (user and system, all threads) per run of both, and their ratio.
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double own_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// posix_spawn of `argv` with standard input on /dev/null and both outputs read to their end.
bool spawn_and_read(const std::vector<std::string>& argv_text) {
    std::vector<char*> argv;
    for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    if (::pipe2(err, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc == 0) {
        std::string text;
        char buf[65536];
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open = 2;
        while (open > 0 && ::poll(fds, 2, 10000) > 0) {
            for (auto& f : fds) {
                if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(f.fd, buf, sizeof buf);
                if (n > 0) {
                    text.append(buf, static_cast<std::size_t>(n));
                } else {
                    f.fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    ::close(err[0]);
    return rc == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: spawn_bench RUNS GROW_MIB PROGRAM [ARGS...]\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const std::size_t grow_mib = static_cast<std::size_t>(std::atol(argv[2]));
    std::vector<std::string> command(argv + 3, argv + argc);
    vantrix::platform::Command cmd;
    cmd.program = command[0];
    cmd.args.assign(command.begin() + 1, command.end());
    auto runner = vantrix::platform::make_system_process_runner();

    std::vector<char> grown;
    for (const std::size_t mib : {std::size_t{0}, grow_mib}) {
        if (mib > 0) {
            grown.resize(mib << 20);
            // Touched, so every page is the program's own.
            for (std::size_t i = 0; i < grown.size(); i += 4096) grown[i] = static_cast<char>(i);
        }
        std::vector<double> run_wall, run_cpu, spawn_wall, spawn_cpu;
        for (int i = 0; i < runs; ++i) {
            auto t0 = Clock::now();
            double c0 = own_cpu_seconds();
            auto r = runner->run(cmd, vantrix::platform::RunOptions::within(std::chrono::seconds(60)));
            run_cpu.push_back(own_cpu_seconds() - c0);
            run_wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            if (!r || !r->success()) {
                std::fprintf(stderr, "the captured run failed: %s\n", r ? r->stderr_text.c_str() : r.error().c_str());
                return 1;
            }
            t0 = Clock::now();
            c0 = own_cpu_seconds();
            if (!spawn_and_read(command)) {
                std::fprintf(stderr, "posix_spawn failed\n");
                return 1;
            }
            spawn_cpu.push_back(own_cpu_seconds() - c0);
            spawn_wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        const double rw = median(run_wall), sw = median(spawn_wall);
        std::printf(
            "%zu MiB grown: captured run %.3f ms (own cpu %.3f ms), posix_spawn %.3f ms (own cpu %.3f ms), "
            "ratio %.2f\n",
            mib, rw * 1e3, median(run_cpu) * 1e3, sw * 1e3, median(spawn_cpu) * 1e3, sw > 0 ? rw / sw : 0);
        if (mib == grow_mib) break;
    }
    return 0;
}
