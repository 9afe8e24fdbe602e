#include "platform/process.hpp"

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/proc_text.hpp"
#include "platform/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <optional>
#include <thread>

namespace vantrix::platform {
namespace {

// How long the pipes are still read once the child has ended (or was killed): a grandchild
// that inherited them may keep them open long after, and must not hold up the answer.
constexpr std::chrono::milliseconds kDrainAfterExit{1000};
constexpr std::chrono::milliseconds kPollSlice{50};
constexpr std::size_t kReadChunk = 65536;
// How often a run with a bound on making no progress looks at its group's I/O counters.
constexpr std::chrono::milliseconds kIoCheckInterval{1000};

// The process group of a /proc/<pid>/stat text: the third field after the command's ")".
std::optional<pid_t> group_of_stat(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    const auto f = proc_text::fields(stat.substr(close + 1));
    pid_t group = 0;
    if (f.size() < 3 || !proc_text::number(f[2], group)) return std::nullopt;
    return group;
}

// The bytes that the processes of group `group` have read and written so far (rchar and wchar
// of /proc/<pid>/io, summed); nothing when no member's counters can be read.
std::optional<std::uint64_t> group_io_bytes(pid_t group) {
    DIR* dir = ::opendir("/proc");
    if (!dir) return std::nullopt;
    std::optional<std::uint64_t> total;
    while (const dirent* entry = ::readdir(dir)) {
        pid_t pid = 0;
        if (!proc_text::number(std::string_view(entry->d_name), pid)) continue;
        const std::string base = "/proc/" + std::string(entry->d_name);
        const auto stat = read_file(base + "/stat");
        if (!stat || group_of_stat(*stat) != group) continue;
        const auto io = read_file(base + "/io");
        if (!io) continue;
        proc_text::for_each_line(*io, [&](std::string_view line) {
            const auto f = proc_text::fields(line);
            std::uint64_t n = 0;
            if (f.size() == 2 && (f[0] == "rchar:" || f[0] == "wchar:") && proc_text::number(f[1], n))
                total = total.value_or(0) + n;
        });
    }
    ::closedir(dir);
    return total;
}

bool is_executable_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> search(const std::string& name, const std::string& list) {
    std::size_t start = 0;
    for (;;) {
        const auto end = list.find(':', start);
        const std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::filesystem::path candidate =
            dir.empty() ? std::filesystem::path(name) : std::filesystem::path(dir) / name;
        // Absolute, since the child may be given another working folder before it starts.
        if (is_executable_file(candidate)) return std::filesystem::absolute(candidate);
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

// Everything a start needs, prepared before the child exists.
struct Plan {
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::string> envp;
};

std::expected<Plan, std::string> make_plan(const Command& cmd) {
    const auto* child_path = cmd.path_override();
    auto resolved = resolve_program(cmd.program, child_path ? *child_path : std::nullopt, get_env("PATH"));
    if (!resolved) return std::unexpected(os_error_text(ENOENT));
    Plan plan;
    plan.path = resolved->string();
    plan.argv.push_back(cmd.program);
    plan.argv.insert(plan.argv.end(), cmd.args.begin(), cmd.args.end());
    plan.envp = environment_snapshot(cmd.env);
    return plan;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

enum class Mode { captured, detached, plain };

// posix_spawn's attributes and file actions, released with the scope.
struct Spawn {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    int error = 0;

    // A detached child writes to `out_fd` when it is given (>= 0), else to /dev/null.
    Spawn(Mode mode, const Command& cmd, int out_fd, int err_fd) {
        ::posix_spawnattr_init(&attr);
        ::posix_spawn_file_actions_init(&actions);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attr, &none);
        // Ignored signals (SIGPIPE, for one) would otherwise stay ignored in the child.
        ::posix_spawnattr_setsigdefault(&attr, &all);
        if (mode == Mode::captured) {
            // Its own group, so a time limit can end the child's children too.
            flags |= POSIX_SPAWN_SETPGROUP;
            ::posix_spawnattr_setpgroup(&attr, 0);
            add(::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
            add(::posix_spawn_file_actions_adddup2(&actions, out_fd, 1));
            add(::posix_spawn_file_actions_adddup2(&actions, err_fd, 2));
        } else if (mode == Mode::detached) {
            flags |= POSIX_SPAWN_SETSID;
            add(::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
            if (out_fd >= 0) {
                // Opened by the caller: the child never opens a path that could block it or
                // lead it elsewhere.
                add(::posix_spawn_file_actions_adddup2(&actions, out_fd, 1));
                add(::posix_spawn_file_actions_adddup2(&actions, out_fd, 2));
            } else {
                add(::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0));
                add(::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0));
            }
        }
        if (cmd.working_dir) add(::posix_spawn_file_actions_addchdir_np(&actions, cmd.working_dir->c_str()));
        // Descriptors that some library opened without close-on-exec stay with the program.
        add(::posix_spawn_file_actions_addclosefrom_np(&actions, 3));
        add(::posix_spawnattr_setflags(&attr, flags));
    }
    ~Spawn() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;

    void add(int rc) {
        if (rc != 0 && error == 0) error = rc;
    }

    std::expected<pid_t, std::string> start(Plan& plan) {
        if (error) return std::unexpected(os_error_text(error));
        auto argv = c_strings(plan.argv);
        auto envp = c_strings(plan.envp);
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, plan.path.c_str(), &actions, &attr, argv.data(), envp.data());
        if (rc != 0) return std::unexpected(os_error_text(rc));
        return pid;
    }
};

// Waits for a child nobody else waits for, so it leaves no zombie behind.
void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until the program ends.
    }
}

struct Pipe {
    int read = -1, write = -1;
    ~Pipe() { close_both(); }
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void close_both() {
        close_read();
        close_write();
    }
};

// Reads both pipes until both end or `stop` says so; `stop` is asked at least every
// kPollSlice.
template <typename Stop>
void drain(Pipe& out, Pipe& err, std::string& out_bytes, std::string& err_bytes, Stop stop) {
    char buf[kReadChunk];
    while (out.read >= 0 || err.read >= 0) {
        if (stop()) return;
        pollfd fds[2];
        nfds_t n = 0;
        Pipe* owners[2];
        std::string* sinks[2];
        if (out.read >= 0) {
            fds[n] = {out.read, POLLIN, 0};
            owners[n] = &out;
            sinks[n++] = &out_bytes;
        }
        if (err.read >= 0) {
            fds[n] = {err.read, POLLIN, 0};
            owners[n] = &err;
            sinks[n++] = &err_bytes;
        }
        const int rc = ::poll(fds, n, static_cast<int>(kPollSlice.count()));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0)
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                owners[i]->close_read();
        }
    }
}

class LinuxProcessRunner final : public ProcessRunner {
public:
    std::expected<RunOutput, std::string> run(const Command& cmd, const RunOptions& options) override {
        auto plan = make_plan(cmd);
        if (!plan) return std::unexpected(plan.error());
        Pipe out, err;
        if (!out.open() || !err.open()) return std::unexpected(last_os_error_text());
        Spawn spawn(Mode::captured, cmd, out.write, err.write);
        auto pid = spawn.start(*plan);
        if (!pid) return std::unexpected(pid.error());
        out.close_write();
        err.close_write();

        RunOutput result;
        std::string out_bytes, err_bytes;
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + options.timeout;
        std::optional<Clock::time_point> drain_until;
        // Progress, for the bound on making none: output on the pipes, or bytes moved by the group.
        Clock::time_point last_progress = Clock::now();
        Clock::time_point next_io_check = last_progress + kIoCheckInterval;
        std::size_t seen_output = 0;
        std::optional<std::uint64_t> seen_io;
        int status = 0;
        bool reaped = false;
        const auto end_group = [&](Clock::time_point now) {
            ::kill(-*pid, SIGKILL);
            ::kill(*pid, SIGKILL);
            drain_until = now + kDrainAfterExit;
        };
        drain(out, err, out_bytes, err_bytes, [&] {
            const auto now = Clock::now();
            if (drain_until) return now >= *drain_until;
            if (now >= deadline) {
                result.timed_out = true;
                end_group(now);
                return false;
            }
            if (options.idle_timeout) {
                if (const auto output = out_bytes.size() + err_bytes.size(); output != seen_output) {
                    seen_output = output;
                    last_progress = now;
                }
                if (now >= next_io_check) {
                    next_io_check = now + kIoCheckInterval;
                    if (const auto io = group_io_bytes(*pid); io && io != seen_io) {
                        seen_io = io;
                        last_progress = now;
                    }
                }
                if (now - last_progress >= *options.idle_timeout) {
                    result.stalled = true;
                    end_group(now);
                    return false;
                }
            }
            const pid_t w = ::waitpid(*pid, &status, WNOHANG);
            if (w == *pid) {
                reaped = true;
                drain_until = now + kDrainAfterExit;
            }
            return false;
        });
        while (!reaped) {
            if (::waitpid(*pid, &status, 0) == *pid || errno != EINTR) break;
        }
        if (WIFEXITED(status))
            result.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        result.stdout_text = utf8_lossy(out_bytes);
        result.stderr_text = utf8_lossy(err_bytes);
        return result;
    }

    std::expected<std::uint32_t, std::string> start_detached(const Command& cmd) override {
        return start_unwaited(Mode::detached, cmd);
    }

    std::expected<std::uint32_t, std::string> start_detached_to(const Command& cmd, const File& output) override {
        if (!output.is_open()) return std::unexpected(os_error_text(EBADF));
        return start_unwaited(Mode::detached, cmd, output.descriptor());
    }

    std::expected<std::uint32_t, std::string> start(const Command& cmd) override {
        return start_unwaited(Mode::plain, cmd);
    }

    std::expected<std::optional<int>, std::string> start_and_wait(const Command& cmd,
                                                                  std::chrono::milliseconds limit) override {
        auto plan = make_plan(cmd);
        if (!plan) return std::unexpected(plan.error());
        Spawn spawn(Mode::plain, cmd, -1, -1);
        auto pid = spawn.start(*plan);
        if (!pid) return std::unexpected(pid.error());
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t w = ::waitpid(*pid, &status, WNOHANG);
            if (w == *pid) return std::optional<int>(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            if (w < 0 && errno != EINTR) return std::optional<int>{};
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(kPollSlice);
        }
        reap_in_background(*pid);
        return std::optional<int>{};
    }

private:
    static std::expected<std::uint32_t, std::string> start_unwaited(Mode mode, const Command& cmd, int out_fd = -1) {
        auto plan = make_plan(cmd);
        if (!plan) return std::unexpected(plan.error());
        Spawn spawn(mode, cmd, out_fd, -1);
        auto pid = spawn.start(*plan);
        if (!pid) return std::unexpected(pid.error());
        reap_in_background(*pid);
        return static_cast<std::uint32_t>(*pid);
    }
};

}  // namespace

const std::optional<std::string>* Command::path_override() const {
    for (const auto& [name, value] : env)
        if (name == "PATH") return &value;
    return nullptr;
}

Command& Command::set_env(std::string name, std::optional<std::string> value) {
    for (auto& [n, v] : env)
        if (n == name) {
            v = std::move(value);
            return *this;
        }
    env.emplace_back(std::move(name), std::move(value));
    return *this;
}

std::optional<std::filesystem::path> resolve_program(const std::string& program,
                                                     const std::optional<std::string>& child_path,
                                                     const std::optional<std::string>& own_path) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) return std::filesystem::absolute(program);
    if (child_path)
        if (auto found = search(program, *child_path)) return found;
    if (own_path)
        if (auto found = search(program, *own_path)) return found;
    return std::nullopt;
}

std::shared_ptr<ProcessRunner> make_system_process_runner() { return std::make_shared<LinuxProcessRunner>(); }

}  // namespace vantrix::platform
