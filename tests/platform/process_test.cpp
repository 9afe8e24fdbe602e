/*
 * Checks the process runner and the environment helpers. This covers captured runs with both
 * output streams, time limits and start errors; plain, detached and file-redirected starts and
 * their reaping; program lookup on PATH; inherited descriptors; and that runs end with the program
 * that made them. Most cases start the build-time helper child, whose first argument selects a
 * behaviour, and then read what it prints or writes to a report file. The last group puts the
 * runner inside a separate host process through RunnerHost, so that process can be killed or
 * signalled without touching the test. Every wait is bounded by eventually.
 */
#include "platform/process.hpp"
#include "platform/files.hpp"
#include "platform/listeners.hpp"
#include "support/machine_env.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

using namespace vantrix;
using namespace std::chrono_literals;
using platform::Command;

namespace {

// Helper executable path fixed at build time.
const std::string kChild = VANTRIX_TEST_CHILD;

// Command for the helper; args[0] selects its behaviour and the rest are its parameters.
Command child(std::vector<std::string> args) {
    Command c;
    c.program = kChild;
    c.args = std::move(args);
    return c;
}

// Captured run with a 30 s limit. On failure it records the error as a test failure and returns an
// empty RunOutput, so the caller's checks fail instead of reading an absent value.
platform::RunOutput run_ok(const Command& cmd) {
    auto r = platform::make_system_process_runner()->run(cmd, platform::RunOptions::within(30s));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : platform::RunOutput{};
}

// Waits, bounded, until `pred` holds.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
    // Checks every 20 ms until the deadline. The call after the loop gives pred one last try, so a
    // condition reached during the final sleep still counts.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// A child's /proc folder disappears only once it has been reaped; a zombie still has one, so this
// also proves reaping.
bool gone(std::uint32_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Splits each line at its first '=', so a value may itself contain '='. Lines without '=' are
// skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> read_report(const std::filesystem::path& file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Whole file text with every line ending in a newline, even if the file's last line had none; used
// in failure messages.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    for (std::string line; std::getline(in, line);) text += line + "\n";
    return text;
}

// 1 MiB to each stream is more than a pipe buffer holds, so the runner must drain stdout and
// stderr together. Reading one to its end first would leave the child blocked writing the other.
TEST(ProcessRun, AChildFillingBothPipesDoesNotStall) {
    constexpr std::size_t kMiB = 1 << 20;
    const auto out = run_ok(child({"flood", std::to_string(kMiB)}));
    EXPECT_FALSE(out.timed_out);
    EXPECT_TRUE(out.success());
    EXPECT_EQ(out.stdout_text.size(), kMiB);
    EXPECT_EQ(out.stderr_text.size(), kMiB);
    EXPECT_EQ(out.stdout_text.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(out.stderr_text.find_first_not_of('e'), std::string::npos);
}

// Exit code 3 is not success, yet both streams are still captured in full.
TEST(ProcessRun, ExitStatusAndBothStreamsAreReported) {
    const auto out = run_ok(child({"exit", "3"}));
    EXPECT_EQ(out.exit_code, 3);
    EXPECT_FALSE(out.success());
    EXPECT_EQ(out.stdout_text, "to stdout\n");
    EXPECT_EQ(out.stderr_text, "to stderr\n");
}

// Bytes that are not valid UTF-8 each come back as the replacement character, while valid
// multibyte text passes through.
TEST(ProcessRun, OutputIsDecodedAsUtf8WithReplacement) {
    EXPECT_EQ(run_ok(child({"bytes"})).stdout_text, "ok \xEF\xBF\xBD 你 \xEF\xBF\xBD");
}

// An empty argument, spaces, quotes, variables and separators must each reach the child unchanged,
// printed one per line in brackets; a shell would split or expand them.
TEST(ProcessRun, ArgumentsArriveOneByOneWithoutAShell) {
    const auto out = run_ok(child({"echo-args", "", "a b", "\"q\"", "$HOME", "%PATH%", "x;y", "新"}));
    EXPECT_EQ(out.stdout_text, "[]\n[a b]\n[\"q\"]\n[$HOME]\n[%PATH%]\n[x;y]\n[新]\n");
}

// An empty stdin makes the count 0. working_dir sets the child's folder. The child inherits the
// program's environment unless set_env replaces a variable, or removes it when given nullopt.
TEST(ProcessRun, StdinIsEmptyAndTheWorkingFolderAndEnvironmentAreTheCommands) {
    test::MachineEnv m;
    EXPECT_EQ(run_ok(child({"stdin-count"})).stdout_text, "0");
    auto cmd = child({"print-cwd"});
    cmd.working_dir = m.home;
    EXPECT_EQ(run_ok(cmd).stdout_text, m.home.string());

    m.env.set("VANTRIX_TEST_INHERITED", "from the program");
    EXPECT_EQ(run_ok(child({"print-env", "VANTRIX_TEST_INHERITED"})).stdout_text, "from the program");
    auto changed = child({"print-env", "VANTRIX_TEST_INHERITED"});
    changed.set_env("VANTRIX_TEST_INHERITED", "changed");
    EXPECT_EQ(run_ok(changed).stdout_text, "changed");
    auto removed = child({"print-env", "VANTRIX_TEST_INHERITED"});
    removed.set_env("VANTRIX_TEST_INHERITED", std::nullopt);
    EXPECT_EQ(run_ok(removed).stdout_text, "<unset>");
}

TEST(ProcessRun, ABareNameIsFoundInTheChildsPathThenTheProgramsOwn) {
    test::MachineEnv m;
    const auto only_here = m.root / "only-here";
    std::filesystem::create_directories(only_here);
    std::filesystem::create_symlink(kChild, only_here / "vtx-child");

    Command cmd;
    cmd.program = "vtx-child";
    cmd.args = {"print-env", "PATH"};
    cmd.set_env("PATH", only_here.string());
    // The bare name is looked up in the child's own PATH, and that PATH is also what the child
    // sees.
    EXPECT_EQ(run_ok(cmd).stdout_text, only_here.string());

    // Not in the child's PATH: the program's own PATH is searched next.
    const auto empty = m.root / "empty";
    std::filesystem::create_directories(empty);
    // The child's PATH points at an empty folder, so the lookup falls back to the program's PATH.
    // The child still sees its own PATH.
    m.env.set("PATH", only_here.string() + ":/usr/bin:/bin");
    cmd.set_env("PATH", empty.string());
    EXPECT_EQ(run_ok(cmd).stdout_text, empty.string());

    // Neither: the start fails with the system's cause.
    m.env.set("PATH", "/usr/bin:/bin");
    // Neither PATH holds the name, so the run fails with the ENOENT text.
    auto r = platform::make_system_process_runner()->run(cmd, platform::RunOptions::within(30s));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(ProcessRun, ResolveSkipsFoldersAndFilesThatCannotRun) {
    test::MachineEnv m;
    const auto a = m.root / "a", b = m.root / "b";
    std::filesystem::create_directories(a / "tool");  // a folder of that name
    test::write_text(b / "tool", "#!/bin/sh\n");      // not executable yet
    // A folder named tool and a file without execute bits are both skipped, so nothing is found
    // until chmod makes b/tool runnable. The third argument is searched when the second is
    // nullopt. An empty name finds nothing.
    EXPECT_FALSE(platform::resolve_program("tool", a.string() + ":" + b.string(), std::nullopt));
    ::chmod((b / "tool").c_str(), 0755);
    EXPECT_EQ(platform::resolve_program("tool", a.string() + ":" + b.string(), std::nullopt), b / "tool");
    EXPECT_EQ(platform::resolve_program("tool", std::nullopt, b.string()), b / "tool");
    // A name with a folder is taken as it is, made absolute.
    EXPECT_EQ(platform::resolve_program("/no/such/tool", std::nullopt, std::nullopt), "/no/such/tool");
    EXPECT_FALSE(platform::resolve_program("", b.string(), b.string()));
    // An empty entry names the working folder.
    const test::ScopedWorkingDir in_b(b);
    EXPECT_EQ(platform::resolve_program("tool", ":" + a.string(), std::nullopt), b / "tool");
}

TEST(ProcessRun, ACapturedChildThatCannotStartAnswersTheCause) {
    test::MachineEnv m;
    const auto not_executable = m.root / "tool";
    test::write_text(not_executable, "#!/bin/sh\n");
    struct Case {
        const char* name;
        Command cmd;
        const char* cause;
    } cases[] = {
        {"a working folder that is missing", child({"sleep", "10"}), "No such file or directory (os error 2)"},
        {"a file that is not executable", Command{}, "Permission denied (os error 13)"},
    };
    // The second case starts from an empty Command and is given only a program: a file without
    // execute bits, which fails with EACCES.
    cases[0].cmd.working_dir = m.root / "no-such-folder";
    cases[1].cmd.program = not_executable.string();
    auto runner = platform::make_system_process_runner();
    for (const auto& [name, cmd, cause] : cases) {
        SCOPED_TRACE(name);
        auto r = runner->run(cmd, platform::RunOptions::within(30s));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), cause);
    }
}

// After 200 ms the child is killed with SIGKILL and timed_out is set; a killed run never counts as
// success.
TEST(ProcessRun, ATimeLimitEndsTheChild) {
    auto r =
        platform::make_system_process_runner()->run(child({"sleep", "20000"}), platform::RunOptions::within(200ms));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_FALSE(r->success());
}

// The grandchild keeps the inherited pipe ends open for 20 s. The answer must come when the child
// exits, well inside 15 s, not when the pipes finally close. The grandchild's pid follows the
// 11-character "grandchild=" prefix and is killed by hand.
TEST(ProcessRun, AGrandchildHoldingThePipesDoesNotHoldUpTheAnswer) {
    const auto start = std::chrono::steady_clock::now();
    auto r = platform::make_system_process_runner()->run(child({"grandchild-holds-pipes", "20000"}),
                                                         platform::RunOptions::within(60s));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->stdout_text.starts_with("grandchild=")) << r->stdout_text;
    const pid_t grandchild = std::stoi(r->stdout_text.substr(11));
    ::kill(grandchild, SIGKILL);
    EXPECT_FALSE(r->timed_out);
    EXPECT_TRUE(r->success());
    EXPECT_LT(took, 15s);
}

TEST(ProcessRun, WhatARunStartedInItsGroupEndsWithIt) {
    // Not holding the pipes, the grandchild would be missed by the drain; it ends all the same.
    auto r = platform::make_system_process_runner()->run(child({"leaves-child", "30000"}),
                                                         platform::RunOptions::within(30s));
    ASSERT_TRUE(r && r->stdout_text.starts_with("grandchild=")) << (r ? r->stdout_text : r.error());
    const auto grandchild = static_cast<std::uint32_t>(std::stoi(r->stdout_text.substr(11)));
    // Polls for up to 10 s; a grandchild still running is killed so it does not outlive the test.
    const bool ended = eventually([&] { return platform::process_has_ended(grandchild); });
    if (!ended) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
    EXPECT_TRUE(ended);
}

TEST(ProcessRun, ARunHasNoTerminalToAskOn) {
    // A prompt on /dev/tty would wait for an answer that never comes.
    const auto out = run_ok(child({"open-tty"}));
    // The child prints "opened" only if it managed to open /dev/tty.
    EXPECT_NE(out.stdout_text, "opened\n");
}

// The report records the child's pid, session, folder, stream targets and PATH. A session id equal
// to the pid shows the child leads a new session. start_detached returns before the report exists,
// hence the wait for the file.
TEST(ProcessStart, ADetachedChildOutlivesTheCallInItsOwnSessionAndLeavesNoZombie) {
    test::MachineEnv m;
    const auto report = m.root / "report.txt";
    auto cmd = child({"report", report.string(), "30000"});
    cmd.working_dir = m.home;
    cmd.set_env("PATH", "/custom/bin:/usr/bin");
    auto pid = platform::make_system_process_runner()->start_detached(cmd);
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(report); }));
    auto rep = read_report(report);
    EXPECT_EQ(rep["pid"], std::to_string(*pid));
    EXPECT_EQ(rep["sid"], std::to_string(*pid));
    EXPECT_EQ(rep["cwd"], m.home.string());
    EXPECT_EQ(rep["fd0"], "/dev/null");
    EXPECT_EQ(rep["fd1"], "/dev/null");
    EXPECT_EQ(rep["fd2"], "/dev/null");
    EXPECT_EQ(rep["PATH"], "/custom/bin:/usr/bin");
    EXPECT_FALSE(platform::process_has_ended(*pid));

    ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGTERM), 0);
    // Reaped by the runner: the process disappears altogether, no zombie stays.
    EXPECT_TRUE(eventually([&] { return gone(*pid); }));
}

// The child ends on its own, and its /proc entry must vanish without any wait from the test, so
// the runner reaps it.
TEST(ProcessStart, APlainStartIsReapedWhenItEnds) {
    auto pid = platform::make_system_process_runner()->start(child({"sleep", "50"}));
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_TRUE(eventually([&] { return gone(*pid); }));
}

// A missing program must give the exact ENOENT text. For a missing working folder only the errno
// is checked.
TEST(ProcessStart, AProgramThatCannotStartAnswersTheCause) {
    test::MachineEnv m;
    Command cmd;
    cmd.program = (m.root / "no-such-node").string();
    auto r = platform::make_system_process_runner()->start_detached(cmd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    cmd = child({"sleep", "10"});
    cmd.working_dir = m.root / "no-such-folder";
    r = platform::make_system_process_runner()->start_detached(cmd);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error 2)"), std::string::npos);
}

// A descriptor left open by the program must not reach the child under any of the five start
// modes; the child may hold only 0, 1 and 2. list-fds writes one line per descriptor, with the
// number first.
TEST(ProcessStart, AChildKeepsNoDescriptorOfTheProgramButItsThreeStreams) {
    test::MachineEnv m;
    // Opened without close-on-exec, as a library might.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    const auto output = m.root / "output.log";
    auto out_file = platform::File::create_new(output, 0600);
    ASSERT_TRUE(out_file);
    auto runner = platform::make_system_process_runner();
    struct Case {
        const char* how;
        std::function<bool(const Command&)> start;
    } cases[] = {
        {"captured", [&](const Command& c) { return run_ok(c).success(); }},
        {"detached", [&](const Command& c) { return runner->start_detached(c).has_value(); }},
        {"detached to a file", [&](const Command& c) { return runner->start_detached_to(c, *out_file).has_value(); }},
        {"plain", [&](const Command& c) { return runner->start(c).has_value(); }},
        {"plain and waited for", [&](const Command& c) { return runner->start_and_wait(c, 10s).has_value(); }},
    };
    for (const auto& [how, start] : cases) {
        SCOPED_TRACE(how);
        const auto list = m.root / (std::string(how) + ".fds");
        ASSERT_TRUE(start(child({"list-fds", list.string()})));
        // Detached and plain starts return before the child writes its list, hence the wait for
        // the file.
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(list); }));
        std::set<std::string> fds;
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);) fds.insert(line.substr(0, line.find(' ')));
        EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"})) << slurp(list);
    }
    ::close(stray);
}

// A host program that runs children through the runner (tests/support/child/runner_host.cpp),
// started by the test and ended by its pid; it cannot outlive the test.
class RunnerHost {
public:
    // argv is prepared before fork, so the forked child only uses memory that is already built. In
    // the child, PR_SET_PDEATHSIG kills the host when the test dies. Signal dispositions and the
    // mask are reset so the signals end_with sends act as defaults. If exec fails, the child exits
    // with 127.
    explicit RunnerHost(const std::vector<std::string>& args) {
        std::vector<std::string> argv_text{VANTRIX_TEST_RUNNER_HOST};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Whatever the test was started with (a background job ignores SIGINT and SIGHUP).
            for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    // Kills and reaps a host whose status end_with did not collect.
    ~RunnerHost() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RunnerHost(const RunnerHost&) = delete;
    RunnerHost& operator=(const RunnerHost&) = delete;

    bool started() const { return pid_ > 0; }
    // Sends `sig` and waits, bounded, until the host has ended; its wait status.
    std::optional<int> end_with(int sig) {
        ::kill(pid_, sig);
        // Reaps with WNOHANG inside the poll. If the host outlives the 10 s wait, status_ stays
        // empty and the destructor kills it.
        eventually([&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
            return status_.has_value();
        });
        return status_;
    }

private:
    // -1 until fork succeeds; started() tests it.
    pid_t pid_ = -1;
    // Wait status once the host has been reaped; its presence stops the destructor from killing
    // and reaping again.
    std::optional<int> status_;
};

// Kills, as the scope ends, the processes a case started that may still run.
struct Leftovers {
    std::vector<std::uint32_t> pids;
    // Skips pid 0, which stands for no process, and pids that have already ended.
    ~Leftovers() {
        for (const auto pid : pids)
            if (pid > 0 && !platform::process_has_ended(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
};

// No value if the file does not appear within limit; otherwise its key=value pairs.
std::optional<std::map<std::string, std::string>> wait_for_report(const std::filesystem::path& file,
                                                                  std::chrono::milliseconds limit) {
    if (!eventually([&] { return std::filesystem::exists(file); }, limit)) return std::nullopt;
    return read_report(file);
}

// The host runs the hup-proof child either with a pseudo-terminal or with --no-terminal. The
// report must show the child leading its own group; with a terminal it must also lead its session
// and have a nonzero tty. SIGKILL gives the host no chance to act, yet the run's first process
// must still end.
TEST(RunsEndWithTheProgram, AFirstProcessThatIgnoresHangUpDiesWithAKilledProgram) {
    struct Case {
        const char* name;
        bool terminal;
    } cases[] = {{"with its terminal", true}, {"where no pseudo-terminal can be had", false}};
    for (const auto& [name, terminal] : cases) {
        SCOPED_TRACE(name);
        test::MachineEnv m;
        const auto report = m.root / "report.txt";
        std::vector<std::string> args;
        if (!terminal) args.push_back("--no-terminal");
        args.insert(args.end(), {"--", kChild, "hup-proof", report.string(), "60000"});
        RunnerHost host(args);
        ASSERT_TRUE(host.started());
        const auto rep = wait_for_report(report, 20s);
        ASSERT_TRUE(rep) << "the run never started";
        Leftovers left{{static_cast<std::uint32_t>(std::stoul(rep->at("pid")))}};
        // Its own session and group; a controlling terminal only when one could be had.
        EXPECT_EQ(rep->at("pgid"), rep->at("pid"));
        if (terminal) {
            EXPECT_EQ(rep->at("sid"), rep->at("pid"));
            EXPECT_NE(rep->at("tty"), "0");
        } else {
            EXPECT_EQ(rep->at("tty"), "0");
        }
        ASSERT_TRUE(host.end_with(SIGKILL));
        EXPECT_TRUE(eventually([&] { return platform::process_has_ended(left.pids[0]); }))
            << "the run's first process outlived the program";
    }
}

// --short-runs 600 makes the host finish 600 short runs before the hung one, more runs than the
// runner's table holds. The kill log records each kill as a target and a signal.
TEST(RunsEndWithTheProgram, AfterMoreRunsThanTheTableHoldsAHungRunEndsAtOnceAndNoOldGroupIsSignalled) {
    // The signal comes on the thread that made the runs, or on another while that one waits.
    struct Case {
        const char* name;
        std::vector<std::string> how;
    } cases[] = {{"runs made by the thread that gets the signal", {}},
                 {"runs made by another thread", {"--from-thread"}}};
    for (const auto& [name, how] : cases) {
        SCOPED_TRACE(name);
        test::MachineEnv m;
        const auto report = m.root / "report.txt", kills = m.root / "kills.log";
        std::vector<std::string> args{"--short-runs", "600", "--kill-log", kills.string()};
        args.insert(args.end(), how.begin(), how.end());
        args.insert(args.end(), {"--", kChild, "hup-proof", report.string(), "60000", "helper"});
        RunnerHost host(args);
        ASSERT_TRUE(host.started());
        // 600 runs of a small program: seconds on a busy machine, more than a minute sanitized.
        const auto rep = wait_for_report(report, 240s);
        ASSERT_TRUE(rep) << "the hung run never started";
        const auto first = static_cast<std::uint32_t>(std::stoul(rep->at("pid")));
        const auto helper = static_cast<std::uint32_t>(std::stoul(rep->at("helper")));
        Leftovers left{{first, helper}};
        // The helper pid comes from the report; zero would mean no helper process was started.
        ASSERT_GT(helper, 0U);

        // At once: the signal may come while the runner has just started the run.
        const auto status = host.end_with(SIGTERM);
        ASSERT_TRUE(status);
        // The host must have died of SIGTERM itself, not exited on its own.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
        // The helper ignores SIGHUP: only the end of the run's group ends it.
        EXPECT_TRUE(eventually([&] { return platform::process_has_ended(helper); }))
            << "the hung run's group outlived it";
        EXPECT_TRUE(eventually([&] { return platform::process_has_ended(first); }));

        // A negative target is a process group. The set must hold only the hung run's group, so no
        // group of an earlier, finished run was signalled.
        std::set<long> groups;
        std::ifstream in(kills);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            long target = 0;
            int sig = 0;
            if (fields >> target >> sig && target < 0) groups.insert(-target);
        }
        EXPECT_EQ(groups, (std::set<long>{static_cast<long>(first)})) << slurp(kills);
    }
}

// A changed value replaces its entry in place, nullopt removes the entry, and a new variable is
// appended at the end.
TEST(Environment, SnapshotsApplyChangesInPlace) {
    test::ScopedEnv env;
    env.set("VANTRIX_SNAP_A", "1");
    env.set("VANTRIX_SNAP_B", "2");
    const auto snap = platform::environment_snapshot(
        {{"VANTRIX_SNAP_A", "changed"}, {"VANTRIX_SNAP_B", std::nullopt}, {"VANTRIX_SNAP_NEW", "n"}});
    auto find = [&](std::string_view prefix) {
        return std::find_if(snap.begin(), snap.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    };
    ASSERT_NE(find("VANTRIX_SNAP_A="), snap.end());
    EXPECT_EQ(*find("VANTRIX_SNAP_A="), "VANTRIX_SNAP_A=changed");
    EXPECT_EQ(find("VANTRIX_SNAP_B="), snap.end());
    EXPECT_EQ(snap.back(), "VANTRIX_SNAP_NEW=n");
}

// holds tells whether PATH already contains the folder. With an empty PATH the result has no stray
// ':'. A second prepend returns false and leaves PATH as it was.
TEST(Environment, PrependingToThePathHappensOnceAndAddsNoEmptyEntry) {
    test::ScopedEnv env;
    auto holds = [](std::string_view path, std::string_view dir) { return path.find(dir) != std::string_view::npos; };
    env.set("PATH", "");
    EXPECT_TRUE(platform::prepend_to_program_path("/opt/node/bin", holds));
    EXPECT_EQ(platform::get_env("PATH"), "/opt/node/bin");
    env.set("PATH", "/usr/bin");
    EXPECT_TRUE(platform::prepend_to_program_path("/opt/node/bin", holds));
    EXPECT_FALSE(platform::prepend_to_program_path("/opt/node/bin", holds));
    EXPECT_EQ(platform::get_env("PATH"), "/opt/node/bin:/usr/bin");
}

// A writer thread changes PATH up to 200 times while 20 runs start. Each child must see a PATH
// beginning with the prefix every value shares.
TEST(Environment, ConcurrentPathChangesAndSpawnsAreSafe) {
    test::ScopedEnv env;
    env.set("PATH", "/usr/bin:/bin");
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        for (int i = 0; i < 200 && !stop; ++i) platform::set_env("PATH", "/usr/bin:/bin:/x" + std::to_string(i));
    });
    auto runner = platform::make_system_process_runner();
    for (int i = 0; i < 20; ++i) {
        auto r = runner->run(child({"print-env", "PATH"}), platform::RunOptions::within(10s));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->stdout_text.starts_with("/usr/bin:/bin")) << r->stdout_text;
    }
    stop = true;
    writer.join();
}

}  // namespace
