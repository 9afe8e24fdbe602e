#include "deployment/child_output.hpp"
#include "deployment/child_process.hpp"
#include "deployment/gateway_port.hpp"
#include "deployment/install_tree.hpp"
#include "deployment/locate.hpp"
#include "platform/files.hpp"
#include "support/fake_openclaw.hpp"
#include "support/machine_env.hpp"
#include "support/machine_fakes.hpp"
#include "support/recording_sink.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <fstream>
#include <map>
#include <thread>

using namespace vantrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kChild = VANTRIX_TEST_CHILD;
constexpr char kEsc = '\x1B';

std::string esc(std::string_view rest) { return std::string(1, kEsc) + std::string(rest); }

TEST(StripAnsi, EscapeSequenceTable) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {esc("[32m") + "OK" + esc("[0m"), "OK"},
        {"done" + esc("["), "done"},
        {"done" + esc(""), "done"},
        {esc("(B") + "x", "(Bx"},
        {esc("") + esc("[1;31m") + "red", "red"},
        {esc("[") + "12;34", ""},
        {"部署完成 ✅", "部署完成 ✅"},
        {esc("[2K") + esc("[1G") + "│ line", "│ line"},
        {"a" + esc(esc("[m")) + "b", "ab"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(core::strip_ansi(c.in), c.out) << c.in;
}

TEST(EmitCleanLog, BlankLinesAreDroppedAndOthersSentUntrimmed) {
    test::RecordingSink sink;
    core::emit_clean_log(bridge::log_to(sink), esc("[0m") + "   ");
    core::emit_clean_log(bridge::log_to(sink), "\t\u3000\u00a0");  // Unicode white space only
    core::emit_clean_log(bridge::log_to(sink), "  word  ");
    core::emit_clean_log(bridge::log_to(sink), esc("[32m") + "✅ 完成" + esc("[0m"));
    EXPECT_EQ(sink.log_lines(), (std::vector<std::string>{"  word  ", "✅ 完成"}));
}

TEST(ForwardChildOutput, StdoutFirstSplitAtLineFeedsWithoutBlankLines) {
    platform::RunOutput out;
    out.stdout_text = "one\r\n\r\n" + esc("[1m") + "two" + esc("[0m") + "\n  three  \n";
    out.stderr_text = "warn\rstill warn\nlast";
    test::RecordingSink plain, trimmed;
    core::forward_child_output(bridge::log_to(plain), out);
    core::forward_child_output(bridge::log_to(trimmed), out, core::LineTrim::both_ends);
    EXPECT_EQ(plain.log_lines(), (std::vector<std::string>{"one", "two", "  three  ", "warn\rstill warn", "last"}));
    EXPECT_EQ(trimmed.log_lines(), (std::vector<std::string>{"one", "two", "three", "warn\rstill warn", "last"}));
}

TEST(BuildCliCommand, OpenClawRunsThroughTheLocatedNodeAndEntryScript) {
    test::MachineEnv m;
    m.env.set("PATH", "/usr/bin:/bin");
    const auto bin = test::make_portable_node(m.home);
    const auto entry = test::make_package_entry(m.home);
    auto cmd = core::build_cli_command("openclaw", {"--version"});
    EXPECT_EQ(cmd.program, (bin / "node").string());
    EXPECT_EQ(cmd.args,
              (std::vector<std::string>{"--disable-warning=ExperimentalWarning", entry.string(), "--version"}));
    ASSERT_TRUE(cmd.path_override());
    EXPECT_EQ(*cmd.path_override(), bin.string() + ":/usr/bin:/bin");
    EXPECT_FALSE(cmd.working_dir);

    for (const char* other : {"OpenClaw", "openclaw.cmd", "/opt/x/openclaw"}) {
        auto c = core::build_cli_command(other, {"--version"});
        EXPECT_EQ(c.program, other);
        EXPECT_EQ(c.args, std::vector<std::string>{"--version"});
        EXPECT_EQ(*c.path_override(), bin.string() + ":/usr/bin:/bin");
    }
}

TEST(BuildCliCommand, WithoutADeploymentTheBareNameRunsThroughThePath) {
    test::MachineEnv m;
    m.env.set("PATH", "/usr/bin:/bin");
    auto cmd = core::build_cli_command("openclaw", {"gateway", "stop"});
    EXPECT_EQ(cmd.program, "openclaw");
    EXPECT_EQ(cmd.args, (std::vector<std::string>{"gateway", "stop"}));
    EXPECT_EQ(*cmd.path_override(), "/usr/bin:/bin");
}

TEST(BuildCliCommand, TheOpenClawCommandInTheNodeFolderIsFoundThroughTheGivenPath) {
    // The portable folder's bin comes first in the child's PATH, so a bare "openclaw" finds
    // npm's link there even when the program's own PATH does not hold it.
    test::MachineEnv m;
    m.env.set("PATH", "/usr/bin:/bin");
    const auto bin = test::make_portable_node(m.home);
    fs::create_symlink(kChild, bin / "openclaw");
    auto cmd = core::build_cli_command("openclaw", {"echo-args", "x"});  // no entry script: bare name
    EXPECT_EQ(cmd.program, "openclaw");
    auto out = platform::make_system_process_runner()->run(cmd, platform::RunOptions::within(30s));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_text, "[x]\n");
}

std::map<std::string, std::string> read_report(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
}

bool wait_for_file(const fs::path& p) {
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(SpawnDetachedNode, StartsInTheEntrysFolderWithTheNodePath) {
    test::MachineEnv m;
    m.env.set("PATH", "/usr/bin:/bin");
    const auto bin = test::make_portable_node(m.home);
    const auto entry = m.root / "pkg" / "openclaw.mjs";
    test::write_text(entry, "");
    const auto report = m.root / "report";
    auto runner = platform::make_system_process_runner();
    auto pid = core::spawn_detached_node(*runner, kChild, entry, {"report", report.string(), "30000"});
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(wait_for_file(report));
    auto rep = read_report(report);
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    EXPECT_EQ(rep["pid"], std::to_string(*pid));
    EXPECT_EQ(rep["sid"], std::to_string(*pid));
    EXPECT_EQ(rep["cwd"], (m.root / "pkg").string());
    EXPECT_EQ(rep["entry"], entry.string());
    EXPECT_EQ(rep["PATH"], bin.string() + ":/usr/bin:/bin");
    EXPECT_EQ(rep["fd1"], "/dev/null");
}

TEST(SpawnDetachedNode, AnEntryWithoutAFolderStartsInTheWorkingFolder) {
    test::MachineEnv m;
    fs::create_directories(m.root / "here");
    const test::ScopedWorkingDir in_here(m.root / "here");
    const auto report = m.root / "report";
    auto runner = platform::make_system_process_runner();
    auto pid = core::spawn_detached_node(*runner, kChild, "openclaw.mjs", {"report", report.string(), "30000"});
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(wait_for_file(report));
    auto rep = read_report(report);
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    EXPECT_EQ(rep["cwd"], (m.root / "here").string());
}

TEST(SpawnDetachedNode, AMissingNodeAnswersTheLabelAndTheCause) {
    test::MachineEnv m;
    auto runner = platform::make_system_process_runner();
    auto r = core::spawn_detached_node(*runner, m.root / "nope" / "node", m.root / "openclaw.mjs", {"gateway"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "启动进程失败, 错误码: No such file or directory (os error 2)");
}

struct Listener {
    std::uint32_t pid = 0;
    std::uint16_t port = 0;
};

// The test's child program listening on a port of the system's choosing.
Listener start_listener(const fs::path& port_file) {
    platform::Command cmd;
    cmd.program = kChild;
    cmd.args = {"listen", "0.0.0.0", "0", port_file.string(), "30000"};
    auto pid = platform::make_system_process_runner()->start(cmd);
    Listener l{pid ? *pid : 0, 0};
    if (pid && wait_for_file(port_file))
        l.port = static_cast<std::uint16_t>(std::stoi(platform::read_file(port_file).value()));
    return l;
}

void set_config_port(const fs::path& home, std::uint16_t port) {
    test::write_text(core::tree::config_file(home), R"({"gateway":{"port":)" + std::to_string(port) + "}}");
}

TEST(GatewayPort, ListeningFollowsTheConfiguredPortAndTheDefault) {
    test::MachineEnv m;
    const auto l = start_listener(m.root / "port");
    ASSERT_NE(l.port, 0);
    EXPECT_TRUE(core::is_gateway_listening(l.port));  // no configuration: the default port
    set_config_port(m.home, l.port);
    EXPECT_TRUE(core::is_gateway_listening(1));
    ::kill(static_cast<pid_t>(l.pid), SIGKILL);
    for (int i = 0; i < 500 && !platform::process_has_ended(l.pid); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(core::is_gateway_listening(1));
}

// A node running `entry`, written as a small listener on a port of the system's choosing.
Listener start_node_listener(const fs::path& node, const fs::path& entry, const fs::path& port_file) {
    test::write_text(entry,
                     "import net from 'node:net';\nimport fs from 'node:fs';\n"
                     "const s = net.createServer().listen(0, '0.0.0.0', () =>\n"
                     "  fs.writeFileSync(process.argv[2], String(s.address().port)));\n"
                     "setTimeout(() => process.exit(0), 30000);\n");
    platform::Command cmd;
    cmd.program = node.string();
    cmd.args = {entry.string(), port_file.string()};
    auto pid = platform::make_system_process_runner()->start(cmd);
    Listener l{pid ? *pid : 0, 0};
    if (pid && wait_for_file(port_file))
        l.port = static_cast<std::uint16_t>(std::stoi(platform::read_file(port_file).value()));
    return l;
}

// Only the deployment's own program is ended; another one on a port is named and keeps running.
TEST(StopDeploymentListeners, EndsTheDeploymentsListenerAndLeavesAnotherProgram) {
    const auto node = test::system_node();
    if (!node) GTEST_SKIP() << "no node on PATH";
    test::MachineEnv m;
    // The deployment's gateway: a node whose own script is the deployment's entry script.
    const auto entry = core::tree::package_entry_script(m.home);
    const auto ours = start_node_listener(*node, entry, m.root / "port");
    const auto other = start_listener(m.root / "other");
    ASSERT_NE(ours.port, 0);
    ASSERT_NE(other.port, 0);
    auto table = platform::make_system_listener_table();

    auto stop = core::stop_deployment_listeners(*table, other.port, m.home);
    EXPECT_TRUE(stop.ended.empty());
    ASSERT_TRUE(stop.other_program);
    EXPECT_NE(stop.other_program->find(kChild), std::string::npos) << *stop.other_program;
    EXPECT_NE(stop.other_program->find(fmt::format("(PID {})", other.pid)), std::string::npos);
    EXPECT_FALSE(platform::process_has_ended(other.pid));

    stop = core::stop_deployment_listeners(*table, ours.port, m.home);
    EXPECT_EQ(stop.ended, std::vector<std::uint32_t>{ours.pid});
    EXPECT_FALSE(stop.other_program);
    EXPECT_TRUE(platform::process_has_ended(ours.pid));
    EXPECT_FALSE(platform::process_has_ended(other.pid));
    ::kill(static_cast<pid_t>(other.pid), SIGKILL);
}

TEST(StopDeploymentListeners, TellsEachOwnerApart) {
    test::MachineEnv m;
    test::FakeListenerTable table;
    table.by_port[40001] = {0, 11, 12, 13, 14};
    table.deployment_node(11, m.home);
    table.deployment_node(12, m.home);
    table.other_program(13, "python3 -m http.server 40001");
    table.refuse = {12};
    // 14 is a process the table cannot describe (another user's): not ended either.
    const auto stop = core::stop_deployment_listeners(table, 40001, m.home);
    EXPECT_EQ(table.terminated, std::vector<std::uint32_t>{11});
    EXPECT_EQ(stop.ended, std::vector<std::uint32_t>{11});
    EXPECT_EQ(stop.failed, std::vector<std::uint32_t>{12});
    EXPECT_EQ(stop.other_program, "python3 -m http.server 40001 (PID 13)");
    EXPECT_TRUE(core::stop_deployment_listeners(table, 1, m.home).ended.empty());
}

}  // namespace
