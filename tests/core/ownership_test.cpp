// What counts as this deployment's gateway: by the start record, by descent, by ties to the
// deployment's package; never by a command line's shape or an executable alone.

#include "deployment/gateway_process.hpp"
#include "deployment/install_root.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/process_scan.hpp"
#include "support/machine_env.hpp"
#include "support/machine_fakes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <map>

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
