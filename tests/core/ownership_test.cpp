// What counts as this deployment's gateway: by the start record, by descent, by ties to the
// deployment's package; never by a command line's shape or an executable alone.

#include "deployment/gateway_owner.hpp"
#include "deployment/gateway_process.hpp"
#include "deployment/install_root.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/process_scan.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/fake_openclaw.hpp"
#include "support/machine_env.hpp"
#include "support/machine_fakes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <thread>

using namespace vantrix;
namespace fs = std::filesystem;

namespace {

const std::string kTitle = "openclaw-gateway" + std::string(24, ' ');
constexpr std::uint16_t kPort = 40100;

// A process table of the test's own: the processes it is given, what each holds open, and
// nothing of the machine.
class Table : public test::FakeListenerTable {
public:
    std::map<std::uint32_t, std::vector<fs::path>> held;
    std::vector<fs::path> held_files(std::uint32_t pid) override {
        auto it = held.find(pid);
        return it == held.end() ? std::vector<fs::path>{} : it->second;
    }
    std::vector<platform::ProcessDetails> user_processes() override {
        std::vector<platform::ProcessDetails> all;
        for (const auto& [pid, d] : details) all.push_back(d);
        return all;
    }
    void add(platform::ProcessDetails d) { details[d.pid] = std::move(d); }
    bool ours(std::uint32_t listener, const fs::path& home, const core::GatewayStart* started = nullptr) {
        by_port[kPort] = {listener};
        const auto owners = core::port_owners(*this, kPort, home, started);
        return owners.size() == 1 && owners.front().ours;
    }
};

platform::ProcessDetails process(std::uint32_t pid, fs::path exe, std::vector<std::string> args, fs::path cwd = {},
                                 std::uint32_t ppid = 1, std::uint64_t ticks = 1) {
    return {pid, std::move(exe), std::move(args), std::move(cwd), ppid, pid, ticks};
}

TEST(Ownership, AListenerTwoLevelsBelowOurGatewayIsOurs) {
    test::MachineEnv m;
    Table table;
    table.deployment_node(10, m.home);
    table.add(process(20, "/usr/bin/python3", {"python3", "supervisor.py"}, {}, 10));
    table.add(process(30, "/usr/bin/python3", {"python3", "-m", "http.server"}, {}, 20));
    table.add(process(40, "/usr/bin/python3", {"python3", "-m", "http.server"}, {}, 1));
    EXPECT_TRUE(table.ours(20, m.home));
    EXPECT_TRUE(table.ours(30, m.home));
    EXPECT_FALSE(table.ours(40, m.home));
}

// A process id the system hands out again is another process: the one a start has just
// launched is known by its id and its start time together.
TEST(Ownership, TheProcessAStartLaunchedNeedsItsIdAndStartTime) {
    test::MachineEnv m;
    Table table;
    table.add(process(50, "/usr/bin/python3", {"python3", "-m", "http.server"}, {}, 1, 777));
    table.add(process(51, "/usr/bin/python3", {"python3", "-m", "http.server"}, {}, 1, 0));
    const core::GatewayStart same{50, 777}, later{50, 778}, unknown_time{51, 0};
    EXPECT_TRUE(table.ours(50, m.home, &same));
    EXPECT_FALSE(table.ours(50, m.home, &later));
    EXPECT_FALSE(table.ours(51, m.home, &unknown_time));
}

// A deployment in a chosen folder whose install-root record is gone: the start record alone
// still names its gateway, and only while everything in it matches the running process.
TEST(Ownership, TheStartRecordNamesOurGatewayWhateverTheInstallRootRecordSays) {
    test::MachineEnv m;
    const fs::path tools = m.root / "chosen/tools";
    const fs::path node = tools / "node-v24.21.0-linux-x64/bin/node";
    const fs::path entry = tools / "openclaw/package/openclaw.mjs";
    test::write_text(node, "");
    test::write_text(entry, "");
    ASSERT_FALSE(core::remembered_install_root());
    ASSERT_TRUE(core::ensure_openclaw_home(m.home));
    const core::GatewayStart full{60, 900, node, entry, tools};
    struct Case {
        const char* what;
        core::GatewayStart record;
        platform::ProcessDetails p;
        bool ours;
    } cases[] = {
        {"renamed, as recorded", full, process(60, node, {kTitle}, "/", 1, 900), true},
        {"running the recorded entry script", full, process(60, node, {node.string(), entry.string()}, "/", 1, 900),
         true},
        {"another start time", full, process(60, node, {kTitle}, "/", 1, 901), false},
        {"another executable", full, process(60, "/usr/bin/node", {kTitle}, "/", 1, 900), false},
        {"another script", full, process(60, node, {node.string(), "/srv/app.js"}, "/", 1, 900), false},
        {"an entry script outside the recorded tools folder",
         {60, 900, node, m.root / "elsewhere/openclaw.mjs", tools},
         process(60, node, {kTitle}, "/", 1, 900),
         false},
        {"a record of the id and start time alone", {60, 900}, process(60, node, {kTitle}, "/", 1, 900), false},
    };
    for (const auto& c : cases) {
        Table table;
        table.add(c.p);
        table.add(process(61, "/usr/bin/python3", {"python3", "worker.py"}, {}, 60));
        core::record_gateway_start(m.home, c.record);
        EXPECT_EQ(table.ours(60, m.home), c.ours) << c.what;
        EXPECT_EQ(table.ours(61, m.home), c.ours) << c.what << " (its child)";
        const auto vetted = core::vet_recorded_start(table, m.home);
        EXPECT_EQ(vetted.ours.has_value(), c.ours) << c.what;
        EXPECT_EQ(fs::exists(core::gateway_start_file(m.home)), c.ours) << c.what;
    }
}

// Another OpenClaw installation may run on the deployment's own node and rename itself the
// same way: a renamed node is ours only when something ties it to this deployment's package.
TEST(Ownership, ARenamedNodeIsOursOnlyWhenTiedToTheDeploymentsPackage) {
    test::MachineEnv m;
    const fs::path tools = core::tree::tools_dir(m.home);
    const fs::path node = tools / "node-v24.21.0-linux-x64/bin/node";
    const fs::path package = core::tree::package_dir(m.home);
    const fs::path other_package = m.root / "elsewhere/lib/node_modules/openclaw";
    struct Case {
        const char* what;
        fs::path cwd;
        std::vector<fs::path> held;
        std::optional<fs::path> worker_script;
        bool ours;
    } cases[] = {
        {"the deployment's node alone", m.home, {}, std::nullopt, false},
        {"working in the package", package, {}, std::nullopt, true},
        {"a module of the package mapped",
         m.home,
         {package / "node_modules/x/build/Release/x.node"},
         std::nullopt,
         true},
        {"files of another installation open",
         m.home,
         {other_package / "dist/index.js", "/tmp/openclaw/log"},
         std::nullopt,
         false},
        {"a worker running a script of the package", m.home, {}, package / "dist/worker.js", true},
        {"a worker of another installation", m.home, {}, other_package / "dist/worker.js", false},
    };
    for (const auto& c : cases) {
        Table table;
        table.add(process(70, node, {kTitle}, c.cwd));
        if (!c.held.empty()) table.held[70] = c.held;
        if (c.worker_script) table.add(process(71, node, {node.string(), c.worker_script->string()}, {}, 70));
        EXPECT_EQ(table.ours(70, m.home), c.ours) << c.what;
    }
}

// The entry script may be named through a link (npm's command link, a link to the package
// folder) or with ".." steps: both sides are compared resolved.
TEST(Ownership, TheEntryScriptIsComparedResolved) {
    test::MachineEnv m;
    const fs::path entry = test::make_package_entry(m.home);
    fs::create_directory_symlink(entry.parent_path(), m.root / "package-link");
    fs::create_symlink(entry, m.root / "openclaw");
    Table table;
    const std::vector<std::string> scripts = {(m.root / "package-link/openclaw.mjs").string(),
                                              (m.root / "openclaw").string(),
                                              (m.root / "x/../package-link/openclaw.mjs").string()};
    std::uint32_t pid = 80;
    for (const auto& script : scripts) {
        table.add(process(pid, "/usr/bin/node", {"node", script, "gateway"}));
        EXPECT_TRUE(table.ours(pid, m.home)) << script;
        ++pid;
    }
    // A script of its own that names the entry script as an argument is not OpenClaw.
    table.add(process(pid, "/usr/bin/node", {"node", "server.js", (m.root / "openclaw").string()}, m.root));
    EXPECT_FALSE(table.ours(pid, m.home));
    // Nor is one whose option's value names a file of the package.
    for (const char* option : {"--trace-event-categories", "--test-name-pattern", "--tls-keylog"}) {
        ++pid;
        table.add(process(pid, "/usr/bin/node", {"node", option, entry.string(), "server.js"}, m.root));
        EXPECT_FALSE(table.ours(pid, m.home)) << option;
    }
}

TEST(NodeScript, IsNodesOwnScriptArgument) {
    struct Case {
        std::vector<std::string> args;
        fs::path cwd;
        std::optional<fs::path> script;
    } cases[] = {
        {{"node", "/a/app.js", "/b/other.js"}, {}, "/a/app.js"},
        {{"node", "--disable-warning=ExperimentalWarning", "--inspect", "/a/app.js"}, {}, "/a/app.js"},
        {{"node", "--require", "/a/hook.js", "-C", "dev", "/a/app.js"}, {}, "/a/app.js"},
        {{"node", "--", "/a/app.js"}, {}, "/a/app.js"},
        // Options whose value follows as the next argument, and optional values that never do.
        {{"node", "--trace-event-categories", "v8,node", "/a/app.js"}, {}, "/a/app.js"},
        {{"node", "--test-name-pattern", "/pkg/x.js", "/a/app.js"}, {}, "/a/app.js"},
        {{"node", "--tls-keylog", "/pkg/keys.log", "/a/server.js"}, {}, "/a/server.js"},
        {{"node", "--watch-kill-signal", "SIGINT", "--test-shard", "1/2", "/a/app.js"}, {}, "/a/app.js"},
        {{"node", "--inspect-port", "9230", "--inspect-brk", "/a/app.js"}, {}, "/a/app.js"},
        {{"node", "--tls-keylog=/pkg/keys.log", "/a/server.js"}, {}, "/a/server.js"},
        {{"node", "--", "--odd-name.js"}, "/w", "/w/--odd-name.js"},
        {{"node", "app.js"}, "/w", "/w/app.js"},
        {{"node", "app.js"}, {}, std::nullopt},
        {{"node", "-e", "0", "/a/app.js"}, {}, std::nullopt},
        {{"node", "-p", "1"}, {}, std::nullopt},
        {{"node", "-", "/a/app.js"}, {}, std::nullopt},
        {{"node", "--"}, {}, std::nullopt},
        {{"node"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        core::ProcessInfo p;
        p.exe = "/usr/bin/node";
        p.args = c.args;
        p.cwd = c.cwd;
        EXPECT_EQ(core::node_script(p), c.script) << fmt::format("{}", fmt::join(c.args, " "));
    }
}

}  // namespace

// ---- the owner survey ------------------------------------------------------------------------

namespace {

// A table whose processes also say their control group and where they listen.
class SurveyTable : public Table {
public:
    std::map<std::uint32_t, std::string> groups;
    std::map<std::uint32_t, std::vector<std::uint16_t>> ports_of;
    std::optional<std::string> cgroup(std::uint32_t pid) override {
        auto it = groups.find(pid);
        return it == groups.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::vector<std::uint16_t> listening_ports(std::uint32_t pid) override {
        auto it = ports_of.find(pid);
        return it == ports_of.end() ? std::vector<std::uint16_t>{} : it->second;
    }
};

platform::RunOutput shown(std::string text) {
    platform::RunOutput out;
    out.exit_code = 0;
    out.stdout_text = std::move(text);
    return out;
}

constexpr std::string_view kAutostartGroup =
    "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-vantrix@autostart.service\n";

}  // namespace

// A gateway of ours in another unit's group comes back only when that unit's manager restarts
// it: the unit's main process is the gateway and its Restart= is not "no", and the unit does
// not run this program itself (the desktop's autostart of it).
TEST(Survey, AnotherUnitBringsAGatewayBackOnlyWhenItRestartsItsOwnMainProcess) {
    std::error_code ec;
    const auto self = fs::canonical("/proc/self/exe", ec).string();
    struct Case {
        const char* name;
        std::optional<std::string> show;  // nothing: the manager does not answer in time
        core::Comeback expected;
    };
    const std::vector<Case> cases = {
        {"Restart=no (the desktop's autostart unit)",
         "LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=50\nRestart=no\n", core::Comeback::nobody},
        {"Restart=always, the gateway its main process",
         "LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=50\nRestart=always\n",
         core::Comeback::other_unit},
        {"Restart=always, the gateway a child left behind",
         "LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=7\nRestart=always\n", core::Comeback::nobody},
        {"a unit that runs this program",
         "LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=50\nRestart=always\nExecStart={ path=" +
             self + " ; argv[]=" + self + " ; ignore_errors=no }\n",
         core::Comeback::nobody},
        {"a manager that does not answer", std::nullopt, core::Comeback::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::MachineEnv m;
        SurveyTable table;
        table.deployment_node(50, m.home);
        table.by_port[kPort] = {50};
        table.groups[50] = std::string(kAutostartGroup);
        test::FakeProcessRunner runner;
        if (c.show) {
            runner.outputs.push_back(shown(*c.show));
        } else {
            platform::RunOutput late;
            late.timed_out = true;
            runner.outputs.push_back(late);
        }
        const auto survey = core::survey_gateway(table, runner, m.home, kPort);
        const auto* ours = survey.ours_on(kPort);
        ASSERT_TRUE(ours);
        EXPECT_EQ(ours->comeback, c.expected);
    }
}

// The program's own gateway is found wherever it listens (OpenClaw restarts it inside the same
// process on the port it had when the configuration's port changes), by its record alone.
TEST(Survey, TheProgramsOwnGatewayIsFoundOnWhateverPortItListens) {
    test::MachineEnv m;
    SurveyTable table;
    table.deployment_node(60, m.home);
    const auto& node = table.details[60];
    ASSERT_TRUE(core::ensure_openclaw_home(m.home));
    core::record_gateway_start(m.home,
                               {60, 1, node.exe, node.args[2], node.exe.parent_path().parent_path().parent_path()});
    table.ports_of[60] = {kPort + 1};
    table.by_port[kPort + 1] = {60};
    test::FakeProcessRunner runner;
    const auto survey = core::survey_gateway(table, runner, m.home, kPort);
    EXPECT_EQ(survey.record_port, kPort + 1);
    ASSERT_TRUE(survey.ours_on(kPort + 1));
    EXPECT_TRUE(survey.ours_on(kPort + 1)->recorded);
    EXPECT_FALSE(survey.ours_on(kPort));
    EXPECT_EQ(survey.our_port(), kPort + 1);
    // Ours by its record: nothing brings it back (its parent is the init process).
    EXPECT_EQ(survey.ours_on(kPort + 1)->comeback, core::Comeback::nobody);
}

// The service's gateway: this deployment's node running a script of its package from the home
// folder. It is this deployment's also when no manager says it is its unit's main process.
TEST(Ownership, OurNodeRunningOurPackageIsOursWithoutTheServiceManager) {
    test::MachineEnv m;
    Table table;
    const auto node = m.home / "bhvopenclaw/tools/node-v24.0.0-linux-x64/bin/node";
    const auto script = m.home / "bhvopenclaw/tools/node-v24.0.0-linux-x64/lib/node_modules/openclaw/dist/index.js";
    // The tools folder's node is there: npm's global install beside it is the package's folder.
    test::write_text(node, "");
    fs::permissions(node, fs::perms::owner_all);
    fs::create_directories(script.parent_path());
    table.add(process(70, node, {node.string(), "--max-old-space-size=8192", script.string(), "gateway"}, m.home));
    EXPECT_TRUE(table.ours(70, m.home));
    // Another node running the same script, or our node running another script, is not.
    table.add(process(71, "/usr/bin/node", {"/usr/bin/node", script.string(), "gateway"}, m.home));
    table.add(process(72, node, {node.string(), (m.home / "other.js").string()}, m.home));
    EXPECT_FALSE(table.ours(71, m.home));
    EXPECT_FALSE(table.ours(72, m.home));
}

// A gateway of ours that holds its port without answering is hung only after repeated misses
// over at least the rule's span; an answer clears it, and another process is judged apart.
TEST(HungRule, RepeatedMissesOverTheSpanMakeAGatewayHung) {
    core::AnswerMisses misses;
    const core::HungRule rule;  // the program's own: two misses over 30 s
    using namespace std::chrono_literals;
    const auto t0 = core::AnswerMisses::Clock::time_point{} + 1h;
    misses.note(5, 9, false, t0);
    EXPECT_FALSE(misses.hung(5, 9, rule, t0 + 40s)) << "one miss is a pause";
    misses.note(5, 9, false, t0 + 12s);
    EXPECT_FALSE(misses.hung(5, 9, rule, t0 + 29s));
    EXPECT_TRUE(misses.hung(5, 9, rule, t0 + 30s));
    EXPECT_FALSE(misses.hung(5, 10, rule, t0 + 30s)) << "a reused process id is another process";
    misses.note(5, 9, true, t0 + 31s);
    EXPECT_FALSE(misses.hung(5, 9, rule, t0 + 60s));
}

// ---- the machine's socket table ------------------------------------------------------------

namespace {

struct Listening {
    std::uint32_t pid = 0;
    std::uint16_t port = 0;
};

// The small child listening on `address` after `extra` other listeners of its own.
Listening listen_child(const fs::path& dir, const std::string& address, int extra, test::ProcessReaper& reaper) {
    static int runs = 0;
    const auto port_file = dir / ("port-" + std::to_string(++runs));
    platform::Command cmd;
    cmd.program = VANTRIX_TEST_CHILD;
    cmd.args = {"listen", address, "0", port_file.string(), "30000", std::to_string(extra)};
    auto pid = platform::make_system_process_runner()->start(cmd);
    EXPECT_TRUE(pid);
    Listening l{pid ? *pid : 0, 0};
    if (pid) reaper.add(*pid);
    for (int i = 0; i < 1000 && l.port == 0; ++i) {
        if (auto text = platform::read_file(port_file); text && !text->empty())
            l.port = static_cast<std::uint16_t>(std::stoi(*text));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return l;
}

}  // namespace

// A listener over IPv6, dual-stack, or late in a long socket table (far beyond what one read
// of the kernel's answer holds) is named, and the ports a process listens on are its own.
TEST(SocketTable, ListenersOverIpv6DualStackAndAmongManyAreNamed) {
    test::TempDir dir;
    test::ProcessReaper reaper;
    auto table = platform::make_system_listener_table();
    struct Case {
        const char* address;
        int extra;
    };
    for (const auto c : {Case{"::1", 0}, Case{"::", 0}, Case{"127.0.0.1", 400}}) {
        SCOPED_TRACE(c.address);
        const auto l = listen_child(dir.path(), c.address, c.extra, reaper);
        ASSERT_NE(l.port, 0);
        EXPECT_EQ(table->listener_pids(l.port), std::vector<std::uint32_t>{l.pid});
        EXPECT_TRUE(table->holds_listener(l.pid, l.port));
        const auto ports = table->listening_ports(l.pid);
        EXPECT_EQ(ports.size(), static_cast<std::size_t>(c.extra + 1));
        EXPECT_NE(std::find(ports.begin(), ports.end(), l.port), ports.end());
        ::kill(static_cast<pid_t>(l.pid), SIGKILL);
    }
}
