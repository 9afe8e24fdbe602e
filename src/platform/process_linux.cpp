#include "platform/process.hpp"

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/proc_text.hpp"
#include "platform/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <array>
#include <atomic>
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
    struct stat st{};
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

// The process groups of the captured runs under way, so the program can end them as it ends.
// Plain atomics: a signal handler reads them. A group is listed from its start until just
// before its leader is reaped, while its id cannot name another group yet.
constexpr std::size_t kTrackedGroups = 512;
std::array<std::atomic<pid_t>, kTrackedGroups> g_running_groups{};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void track_group(pid_t group) {
    for (auto& slot : g_running_groups) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, group)) return;
    }
    // More runs at once than slots: this one still dies with the thread that waits for it.
}

void untrack_group(pid_t group) {
    for (auto& slot : g_running_groups) {
        pid_t mine = group;
        if (slot.compare_exchange_strong(mine, 0)) return;
    }
}

// The captured starts under way: each counts from just before its child exists until its group
// is listed, with every signal held by the thread that starts it. A signal that ends the program
// arrives on some other thread meanwhile, and waits for them so that it misses no new group.
std::atomic<int> g_starts_under_way{0};
// Set as a termination signal ends the program: no captured run starts any more.
std::atomic<bool> g_ending{false};
// How long the end of the program waits for the starts under way (each is a clone and an exec);
// one that hangs longer is left to die with the thread that waits for it.
constexpr int kStartWaitSlices = 5000;
constexpr long kStartWaitSliceNs = 1'000'000;

// The stretch of a captured start during which its child exists but its group is not listed
// yet. No handler of the program runs on this thread meanwhile (nor in the child before it has
// reset them all).
class StartWindow {
public:
    StartWindow() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before_);
        g_starts_under_way.fetch_add(1);
        // Seen after the count: an ending program either sees this start or stops it here.
        open_ = !g_ending.load();
    }
    ~StartWindow() {
        g_starts_under_way.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    StartWindow(const StartWindow&) = delete;
    StartWindow& operator=(const StartWindow&) = delete;
    // False once the program ends on a signal: nothing may start then.
    bool open() const { return open_; }

private:
    sigset_t before_{};
    bool open_ = false;
};

// Waits, bounded, until no captured start is under way; safe in a signal handler.
void wait_for_starts_under_way() noexcept {
    const timespec slice{0, kStartWaitSliceNs};
    for (int i = 0; i < kStartWaitSlices && g_starts_under_way.load() > 0; ++i) ::nanosleep(&slice, nullptr);
}

// Ends the program as `sig` would have, once the running groups are ended.
void end_runs_then_die(int sig) {
    g_ending.store(true);
    end_running_runs();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

enum class Mode { detached, plain };

// posix_spawn's attributes and file actions, released with the scope.
struct Spawn {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    int error = 0;

    // A detached child writes to `out_fd` when it is given (>= 0), else to /dev/null.
    Spawn(Mode mode, const Command& cmd, int out_fd) {
        ::posix_spawnattr_init(&attr);
        ::posix_spawn_file_actions_init(&actions);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attr, &none);
        // Ignored signals (SIGPIPE, for one) would otherwise stay ignored in the child.
        ::posix_spawnattr_setsigdefault(&attr, &all);
        if (mode == Mode::detached) {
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

// What a captured child does between its start and exec, prepared by the caller: the child
// shares the caller's memory and runs on a stack of its own while the caller's thread waits,
// so it copies nothing of the program and makes only async-signal-safe calls.
struct ChildSteps {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* dir = nullptr;
    const char* tty = nullptr;
    int tty_master = -1;
    int out_fd = -1;
    int err_fd = -1;
    pid_t parent = 0;
    // The errno of the step that failed, written by the child before it ends; 0 once exec ran.
    volatile int error = 0;
};

// In a captured child before exec: records `error` for the caller and ends.
[[noreturn]] __attribute__((no_sanitize_address)) void child_fail(ChildSteps& steps, int error) {
    steps.error = error;
    ::_exit(127);
}

// Marks every descriptor from 3 up close-on-exec, so the child keeps only its three streams.
__attribute__((no_sanitize_address)) bool cloexec_from_3() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    const rlim_t last = limit.rlim_cur == RLIM_INFINITY ? 65536 : limit.rlim_cur;
    for (rlim_t fd = 3; fd < last; ++fd) {
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    return true;
}

// The captured child's steps, run with every signal blocked (as the caller blocked them).
__attribute__((no_sanitize_address)) int captured_child(void* arg) {
    auto& s = *static_cast<ChildSteps*>(arg);
    // The child has its own copy of the handlers: none of the program's may run in it.
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
    if (s.tty) {
        if (::setsid() < 0) child_fail(s, errno);
        // Opened without O_NOCTTY by a session leader: it becomes the controlling terminal.
        const int fd = ::open(s.tty, O_RDWR | O_CLOEXEC);
        if (fd < 0) child_fail(s, errno);
        ::ioctl(fd, TIOCSCTTY, 0);
        ::close(fd);
        // Locked before the program runs, so nothing it starts can open the terminal.
        int on = 1;
        ::ioctl(s.tty_master, TIOCSPTLCK, &on);
    } else if (::setpgid(0, 0) != 0) {
        child_fail(s, errno);
    }
    // Checked after the request: a parent that died before it leaves the child to init.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(s, errno);
    if (::getppid() != s.parent) ::_exit(127);
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0) child_fail(s, errno);
    if (::dup2(null_in, 0) < 0 || ::dup2(s.out_fd, 1) < 0 || ::dup2(s.err_fd, 2) < 0) child_fail(s, errno);
    if (s.dir && ::chdir(s.dir) != 0) child_fail(s, errno);
    if (!cloexec_from_3()) child_fail(s, errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(s.path, s.argv, s.envp);
    child_fail(s, errno);
}

// The captured child's stack: its steps need little, a guard page below catches an overrun.
class ChildStack {
public:
    static constexpr std::size_t kSize = 64 * 1024;
    ChildStack() {
        page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* p =
            ::mmap(nullptr, kSize + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<char*>(p);
        ::mprotect(base_, page_, PROT_NONE);
    }
    ~ChildStack() {
        if (base_) ::munmap(base_, kSize + page_);
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    // The top of the stack (it grows down), or nothing when none could be had.
    void* top() const { return base_ ? base_ + page_ + kSize : nullptr; }

private:
    char* base_ = nullptr;
    std::size_t page_ = 0;
};

// A pseudo-terminal that a captured run takes as its controlling terminal, only so that the
// kernel tells its whole process group when the run's first process ends: the group then gets
// SIGHUP, as a shell's job does when its terminal goes. The program holds the master side
// until the run is over; when the program dies, the master closes and the first process gets
// SIGHUP too. No process of the run can open the terminal itself (/dev/tty): it is locked
// before the run's program starts.
class RunTerminal {
public:
    RunTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0) return;
        if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, slave_, sizeof slave_) != 0)
            close();
    }
    ~RunTerminal() { close(); }
    RunTerminal(const RunTerminal&) = delete;
    RunTerminal& operator=(const RunTerminal&) = delete;

    // Nothing when the system has no terminal to spare: the run then has none.
    bool usable() const { return master_ >= 0; }
    int master() const { return master_; }
    const char* slave_path() const { return slave_; }

private:
    void close() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    int master_ = -1;
    char slave_[128] = {};
};

// Starts a captured child: in a process group of its own (so a bound can end its children
// too), and a session of its own with `terminal` as its controlling terminal when that is
// usable; standard input on /dev/null, output into the two pipes. The kernel kills it when the
// thread that started it ends, and so when the program dies however it dies: the caller's
// thread waits for the child until it is reaped, and pool threads retire only between tasks.
// The child shares the program's memory until exec (clone with CLONE_VM and CLONE_VFORK, the
// caller's thread held meanwhile), so the start costs the same whatever the program's size.
std::expected<pid_t, std::string> start_captured(Plan& plan, const Command& cmd, int out_fd, int err_fd,
                                                 const RunTerminal& terminal) {
    auto argv = c_strings(plan.argv);
    auto envp = c_strings(plan.envp);
    ChildSteps steps;
    steps.path = plan.path.c_str();
    steps.argv = argv.data();
    steps.envp = envp.data();
    steps.dir = cmd.working_dir ? cmd.working_dir->c_str() : nullptr;
    steps.tty = terminal.usable() ? terminal.slave_path() : nullptr;
    steps.tty_master = terminal.master();
    steps.out_fd = out_fd;
    steps.err_fd = err_fd;
    steps.parent = ::getpid();
    const ChildStack stack;
    if (!stack.top()) return std::unexpected(last_os_error_text());
    pid_t pid = -1;
    int clone_error = 0;
    {
        const StartWindow window;
        if (!window.open()) return std::unexpected(os_error_text(ECANCELED));
        pid = ::clone(captured_child, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &steps);
        clone_error = errno;
        // The child has run exec or ended by now; listed before any signal can end the program.
        if (pid > 0 && steps.error == 0) track_group(pid);
    }
    if (pid < 0) return std::unexpected(os_error_text(clone_error));
    if (const int child_error = steps.error; child_error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(os_error_text(child_error));
    }
    return pid;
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
        const RunTerminal terminal;
        auto pid = start_captured(*plan, cmd, out.write, err.write, terminal);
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
            // Not reaped yet: until then its id names no other process group.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == *pid)
                drain_until = now + kDrainAfterExit;
            return false;
        });
        untrack_group(*pid);
        while (::waitpid(*pid, &status, 0) != *pid && errno == EINTR) {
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
        Spawn spawn(Mode::plain, cmd, -1);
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
        Spawn spawn(mode, cmd, out_fd);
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

void end_running_runs() noexcept {
    wait_for_starts_under_way();
    for (auto& slot : g_running_groups)
        if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
}

void end_runs_on_termination_signals() {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current{};
        // A signal the program was told to ignore (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action{};
        action.sa_handler = end_runs_then_die;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(sig, &action, nullptr);
    }
}

std::shared_ptr<ProcessRunner> make_system_process_runner() { return std::make_shared<LinuxProcessRunner>(); }

}  // namespace vantrix::platform
