#include "commands/cleanup.hpp"
#include "deployment/install_root.hpp"
#include "deployment/process_scan.hpp"
#include "deployment/user_path.hpp"
#include "platform/files.hpp"
#include "platform/folder_handle.hpp"
#include "platform/listeners.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "support/call.hpp"
#include "support/install_fake_npm.hpp"
#include "support/machine_env.hpp"
#include "support/machine_fakes.hpp"
#include "support/mount_namespace.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

namespace vantrix::test {
namespace {

namespace fs = std::filesystem;
using bridge::Json;
using platform::Hive;
using platform::RegValue;

const std::string kRule(40, '=');
// What the removal asks the manager of the units it found, once.
constexpr std::string_view kShownProperties = "Id,LoadState,ActiveState,SubState,MainPID,ExecStart";

// systemctl as the removal sees it: `--user list-unit-files` prints the file named by
// FAKE_SYSTEMCTL_UNITS, `show` the ";"-separated lines of FAKE_SYSTEMCTL_SHOW, `stop` fails with
// the words of FAKE_SYSTEMCTL_STOP_ERROR, `disable` exits with FAKE_SYSTEMCTL_DISABLE_EXIT; a stop
// (`stop`, `disable --now`) of a unit whose pid file lies in FAKE_SYSTEMCTL_PIDS ends that
// process, as the manager ends a unit's job; with FAKE_SYSTEMCTL_HANG set it never answers.
// With FAKE_SYSTEMCTL_SHOW_DIR, `show` prints for each unit named the file of that name there
// (a blank line after each), as the manager prints one block per unit; with
// FAKE_SYSTEMCTL_SLOW_STOP a `disable --now` takes that many seconds.
// Every call's arguments go to the record, one call per line.
constexpr const char* kFakeSystemctl = R"SH(#!/bin/sh
echo "$*" >> '@RECORD@'
[ -n "$FAKE_SYSTEMCTL_HANG" ] && exec sleep 600
end_job() { [ -n "$FAKE_SYSTEMCTL_PIDS" ] && [ -f "$FAKE_SYSTEMCTL_PIDS/$1" ] && kill -9 "$(cat "$FAKE_SYSTEMCTL_PIDS/$1")"; }
case "$2" in
  list-unit-files) [ -n "$FAKE_SYSTEMCTL_UNITS" ] && cat "$FAKE_SYSTEMCTL_UNITS"; exit 0 ;;
  show) if [ -n "$FAKE_SYSTEMCTL_SHOW_DIR" ]; then
          for u in "$@"; do [ -f "$FAKE_SYSTEMCTL_SHOW_DIR/$u" ] && { cat "$FAKE_SYSTEMCTL_SHOW_DIR/$u"; echo; }; done
        fi
        [ -n "$FAKE_SYSTEMCTL_SHOW" ] && echo "$FAKE_SYSTEMCTL_SHOW" | tr ';' '\n'; exit 0 ;;
  stop) if [ -n "$FAKE_SYSTEMCTL_STOP_ERROR" ]; then echo "$FAKE_SYSTEMCTL_STOP_ERROR" >&2; exit 1; fi
        end_job "$4"; exit 0 ;;
  disable) [ "$3" = "--now" ] && [ -n "$FAKE_SYSTEMCTL_SLOW_STOP" ] && sleep "$FAKE_SYSTEMCTL_SLOW_STOP"
           [ "$3" = "--now" ] && end_job "$5"; exit "${FAKE_SYSTEMCTL_DISABLE_EXIT:-0}" ;;
esac
exit 0
)SH";

std::vector<std::string> read_lines(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A home of its own, with a fake systemctl first on the PATH (the real one is never asked
// in these tests) and the listener table as each test chooses.
class CleanupTest : public ::testing::Test {
protected:
    MachineEnv machine;
    ScopedEnv env;
    TestContext tc;
    fs::path home = machine.home;
    fs::path root = home / "bhvopenclaw";
    fs::path tools = root / "tools";
    fs::path prefix = tools / "node-v24.0.0-linux-x64";
    fs::path node_dir = prefix / "bin";
    fs::path bin = machine.root / "fakebin";
    fs::path systemctl_record = machine.root / "systemctl-calls";
    std::shared_ptr<FakeListenerTable> fake_listeners = std::make_shared<FakeListenerTable>();
    std::vector<std::uint32_t> started;

    void SetUp() override {
        std::string script = kFakeSystemctl;
        script.replace(script.find("@RECORD@"), 8, systemctl_record.string());
        write_text(bin / "systemctl", script);
        fs::permissions(bin / "systemctl", fs::perms::owner_all);
        env.set("PATH", bin.string() + ":/usr/bin:/bin");
        tc.platform.listeners = fake_listeners;
    }
    void TearDown() override {
        commands::cleanup::set_removal_bounds_for_tests({});
        for (auto pid : started)
            if (!platform::process_has_ended(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    bridge::CommandResult cleanup() {
        return call_command(tc.ctx, "cleanup_openclaw", Json::object(), std::chrono::seconds(60));
    }
    std::vector<std::string> lines() const { return tc.sink.log_lines(); }
    // The lines of a step of the removals from the `from`th line of the record on.
    std::vector<std::string> lines_of_step(int step, std::size_t from = 0) const {
        auto all = lines();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())));
        const std::string header = fmt::format("[{}/6]", step);
        std::vector<std::string> out;
        bool in = false;
        for (const auto& l : all) {
            if (l.starts_with("[") || l == kRule)
                in = l.starts_with(header);
            else if (in)
                out.push_back(l);
        }
        return out;
    }

    // A copy of the test child named "node" at `exe`, started with `args`; its pid.
    std::uint32_t start_node(const fs::path& exe, std::vector<std::string> args) {
        fs::create_directories(exe.parent_path());
        // Several processes may run one copy: a running file cannot be written over.
        if (!fs::exists(exe)) fs::copy_file(VANTRIX_TEST_CHILD, exe);
        platform::Command cmd;
        cmd.program = exe.string();
        cmd.args = std::move(args);
        auto pid = platform::make_system_process_runner()->start_detached(cmd);
        EXPECT_TRUE(pid.has_value()) << (pid ? "" : pid.error());
        if (!pid) return 0;
        started.push_back(*pid);
        return *pid;
    }
    fs::path unit_dir() const { return home / ".config/systemd/user"; }
    // The unit OpenClaw writes for this deployment's gateway.
    std::string our_unit() const {
        return "[Service]\nExecStart=" + (node_dir / "node").string() + " " +
               (tools / "openclaw/package/openclaw.mjs").string() + " gateway --port 18789\n";
    }
    // The data backup step 3 made, and the folder beside it that holds others' unit files.
    std::optional<fs::path> data_backup() const {
        for (const auto& e : fs::directory_iterator(home)) {
            const auto name = e.path().filename().string();
            if (name.starts_with(".openclaw.bak-") && name.find("-systemd") == std::string::npos) return e.path();
        }
        return std::nullopt;
    }
    void set_gateway_port(const std::string& port_json) {
        write_text(home / ".openclaw/openclaw.json", R"({"gateway":{"mode":"local","port":)" + port_json + "}}");
    }
    void set_user_path(const RegValue& v) {
        ASSERT_TRUE(platform::write_reg_value(Hive::current_user, "Environment", "Path", v).has_value());
    }
    std::optional<RegValue> user_path() {
        return platform::read_reg_value(Hive::current_user, "Environment", "Path").value();
    }
};

TEST_F(CleanupTest, NothingToRemove) {
    const auto r = cleanup();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (Json{{"success", true}, {"total_cleaned", 0}, {"error", nullptr}}));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           kRule,
                           "   开始清理旧的 OpenClaw 环境",
                           kRule,
                           "[1/6] 停止 OpenClaw 进程...",
                           "  ✓ 未发现运行中的 OpenClaw 进程",
                           "[2/6] 卸载 npm 全局包...",
                           "  ✓ 未发现 npm 全局安装",
                           "[3/6] 清理配置和数据目录...",
                           "  ✓ 未发现配置目录",
                           "[4/6] 清理安装目录...",
                           "  ✓ 未发现安装目录",
                           "[5/6] 清理计划任务...",
                           "  ✓ 未发现相关计划任务",
                           "[6/6] 清理 PATH 环境变量...",
                           "  ✓ PATH 中无 openclaw 相关条目",
                           kRule,
                           "✅ 环境干净，无需清理",
                           "",
                       }));
}

TEST_F(CleanupTest, WholeDeploymentLineByLine) {
    tc.platform.listeners = platform::make_system_listener_table();

    // The gateway: node running OpenClaw's entry script, listening on the configured port.
    const fs::path entry = tools / "openclaw/package/openclaw.mjs";
    write_text(entry, "// OpenClaw\n");
    const fs::path port_file = machine.root / "gateway-port";
    const auto gateway =
        start_node(machine.root / "elsewhere/node", {"--disable-warning=ExperimentalWarning", entry.string(), "listen",
                                                     "127.0.0.1", "0", port_file.string(), "30000"});
    for (int i = 0; i < 200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const std::string port = platform::read_file(port_file).value_or("");
    ASSERT_FALSE(port.empty());
    set_gateway_port(port);
    write_text(home / ".openclaw/workspace/notes.md", "the user's work");

    // A worker of the gateway, running a script of the package on the deployment's node; a
    // program of the user's on that same node (the install put it first on the PATH); and a
    // node running from elsewhere.
    const auto worker =
        start_node(node_dir / "node", {"--disable-warning=ExperimentalWarning",
                                       (tools / "openclaw/package/dist/worker.js").string(), "sleep", "30000"});
    const auto users_program = start_node(
        node_dir / "node",
        {"--disable-warning=ExperimentalWarning", (home / "projects/blog/server.js").string(), "sleep", "30000"});
    const auto stranger = start_node(machine.root / "other/node", {"sleep", "30000"});

    // npm's global link of the package, the command it wrote, and the deployment's npm.
    fs::create_directories(prefix / "lib/node_modules");
    fs::create_directory_symlink("../../../openclaw/package", prefix / "lib/node_modules/openclaw");
    fs::create_symlink("../lib/node_modules/openclaw/openclaw.mjs", node_dir / "openclaw");
    FakeNpm npm(node_dir, machine.root / "npm-calls");

    write_text(home / ".openclawrc", "x");
    fs::create_directories(home / "openclawtest");
    write_text(machine.root / "units", "openclaw-gateway.service enabled enabled\ndbus.service static -\n");
    env.set("FAKE_SYSTEMCTL_UNITS", (machine.root / "units").string());
    write_text(machine.config / "systemd/user/openclaw-gateway.service",
               "[Service]\nExecStart=" + (node_dir / "node").string() + " " + entry.string() + " gateway --port " +
                   port + "\n");
    set_user_path(RegValue::sz("/usr/local/bin:" + node_dir.string() + ": :/home/x/OpenClaw/bin:/opt/b"));

    const auto r = cleanup();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (Json{{"success", true}, {"total_cleaned", 10}, {"error", nullptr}}));

    const auto l = lines();
    ASSERT_EQ(l.size(), 25u) << ::testing::PrintToString(l);
    const std::vector<std::string> head = {
        kRule,
        "   开始清理旧的 OpenClaw 环境",
        kRule,
        "[1/6] 停止 OpenClaw 进程...",
        "正在停止 Gateway 进程 (端口 " + port + ")...",
        "  ✗ 已终止 Gateway 进程 (端口 " + port + ")",
        "  ✗ 已终止 1 个 OpenClaw node 进程",
        "[2/6] 卸载 npm 全局包...",
        "  发现 npm 全局安装: " + (prefix / "lib/node_modules/openclaw").string(),
        "  ✗ 已通过 npm uninstall -g 卸载",
        "[3/6] 清理配置和数据目录...",
    };
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 11), head);
    const std::regex moved("  ✗ 已移走配置目录: " + (home / ".openclaw").string() + "，备份在 (" + home.string() +
                           "/\\.openclaw\\.bak-[0-9]{8}-[0-9]{6})");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l[11], m, moved)) << l[11];
    const fs::path backup = m[1].str();
    EXPECT_EQ(l[12], "  ✗ 删除配置目录: " + (home / ".openclawrc").string());
    EXPECT_EQ(l[13], "  ✗ 删除配置目录: " + (home / "openclawtest").string());
    EXPECT_EQ(l[14], "[4/6] 清理安装目录...");
    EXPECT_TRUE(std::regex_match(l[15], std::regex("  ✗ 删除安装目录: " + root.string() + " \\([0-9]+\\.[0-9] MB\\)")))
        << l[15];
    const std::vector<std::string> tail = {
        "[5/6] 清理计划任务...",
        "  ✗ 删除计划任务: openclaw-gateway.service",
        "  已重新加载用户服务配置 (systemctl --user daemon-reload)",
        "[6/6] 清理 PATH 环境变量...",
        "  ✗ 移除 PATH 条目: " + node_dir.string(),
        "  ✗ 移除 PATH 条目: /home/x/OpenClaw/bin",
        kRule,
        "✅ 清理完成！共清理 10 项",
        "",
    };
    EXPECT_EQ(std::vector<std::string>(l.begin() + 16, l.begin() + 25), tail);

    // What really happened.
    for (int i = 0; i < 500 && !(platform::process_has_ended(gateway) && platform::process_has_ended(worker)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(platform::process_has_ended(gateway));
    EXPECT_TRUE(platform::process_has_ended(worker));
    EXPECT_FALSE(platform::process_has_ended(users_program));
    EXPECT_FALSE(platform::process_has_ended(stranger));
    const auto calls = npm.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"uninstall", "-g", "--prefix", prefix.string(), "openclaw"}));
    EXPECT_TRUE(calls[0].path.starts_with(node_dir.string() + ":"));
    EXPECT_EQ(platform::read_file(backup / "workspace/notes.md").value_or(""), "the user's work");
    EXPECT_TRUE(fs::exists(backup / "openclaw.json"));
    EXPECT_FALSE(fs::exists(home / ".openclaw"));
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::exists(machine.config / "systemd/user/openclaw-gateway.service"));
    EXPECT_EQ(
        read_lines(systemctl_record),
        (std::vector<std::string>{"--user show -p " + std::string(kShownProperties) + " -- openclaw-gateway.service",
                                  "--user list-unit-files --no-legend --plain --no-pager",
                                  "--user disable --now -- openclaw-gateway.service", "--user daemon-reload",
                                  "--user reset-failed -- openclaw-gateway.service"}));
    EXPECT_EQ(user_path(), RegValue::sz("/usr/local/bin:/opt/b"));
    EXPECT_EQ(
        platform::read_file(core::environment_file()).value_or("").ends_with("PATH=${PATH}:/usr/local/bin:/opt/b\n"),
        true);
}

// The user's units that carry OpenClaw's name keep running: a job of the user's and another
// OpenClaw installation's gateway are disabled and their files kept beside the data backup, with
// OpenClaw's copy of the unit it replaced; only this deployment's unit is stopped and deleted.
TEST_F(CleanupTest, OnlyThisDeploymentsUnitIsStoppedTheOthersAreDisabledAndKept) {
    write_text(tools / "openclaw/package/openclaw.mjs", "// OpenClaw\n");
    write_text(home / ".openclaw/openclaw.json", "{}");
    const fs::path units = unit_dir();
    const std::string notes = "[Service]\nExecStart=/usr/bin/python3 " + (home / "notes/serve.py").string() + "\n";
    const std::string work =
        "[Service]\nExecStart=/opt/claw/bin/node /opt/claw/lib/node_modules/openclaw/openclaw.mjs gateway\n";
    const std::string replaced = "[Service]\nExecStart=/usr/bin/python3 /srv/old-gateway.py\n";
    write_text(units / "openclaw-gateway.service", our_unit());
    write_text(units / "openclaw-gateway.service.bak", replaced);
    write_text(units / "my-openclaw-notes.service", notes);
    write_text(units / "openclaw-gateway-work.service", work);
    fs::create_directories(units / "default.target.wants");
    for (const char* unit : {"openclaw-gateway.service", "my-openclaw-notes.service"})
        fs::create_symlink(units / unit, units / "default.target.wants" / unit);
    write_text(machine.root / "units",
               "openclaw-gateway.service enabled enabled\nmy-openclaw-notes.service enabled enabled\n"
               "openclaw-gateway-work.service disabled enabled\n");
    env.set("FAKE_SYSTEMCTL_UNITS", (machine.root / "units").string());
    // The jobs the manager runs for the user's two units: a stop of either would end it.
    const fs::path pids = machine.root / "unit-pids";
    env.set("FAKE_SYSTEMCTL_PIDS", pids.string());
    const auto notes_job = start_node(machine.root / "jobs/node", {"sleep", "30000"});
    const auto work_job = start_node(machine.root / "jobs/node", {"sleep", "30000"});
    write_text(pids / "my-openclaw-notes.service", std::to_string(notes_job));
    write_text(pids / "openclaw-gateway-work.service", std::to_string(work_job));

    const auto r = cleanup();
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(platform::process_has_ended(notes_job));
    EXPECT_FALSE(platform::process_has_ended(work_job));
    const auto backup = data_backup();
    ASSERT_TRUE(backup);
    const fs::path aside = backup->string() + "-systemd";
    EXPECT_EQ(platform::read_file(aside / "my-openclaw-notes.service").value_or(""), notes);
    EXPECT_EQ(platform::read_file(aside / "openclaw-gateway-work.service").value_or(""), work);
    EXPECT_EQ(platform::read_file(aside / "openclaw-gateway.service.bak").value_or(""), replaced);
    EXPECT_FALSE(fs::exists(aside / "openclaw-gateway.service"));
    for (const char* gone : {"openclaw-gateway.service", "openclaw-gateway.service.bak", "my-openclaw-notes.service",
                             "openclaw-gateway-work.service", "default.target.wants/openclaw-gateway.service",
                             "default.target.wants/my-openclaw-notes.service"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(units / gone))) << gone;

    const auto calls = read_lines(systemctl_record);
    const std::vector<std::string> expected = {
        "--user show -p " + std::string(kShownProperties) +
            " -- my-openclaw-notes.service openclaw-gateway-work.service openclaw-gateway.service",
        "--user list-unit-files --no-legend --plain --no-pager",
        "--user disable --now -- openclaw-gateway.service",
        "--user disable -- my-openclaw-notes.service",
        "--user disable -- openclaw-gateway-work.service",
        "--user daemon-reload",
        "--user reset-failed -- openclaw-gateway.service",
    };
    EXPECT_EQ(calls, expected);
    const auto step = lines_of_step(5);
    const auto has = [&](const std::string& text) { return std::find(step.begin(), step.end(), text) != step.end(); };
    EXPECT_TRUE(has("  ✗ 删除计划任务: openclaw-gateway.service")) << ::testing::PrintToString(step);
    EXPECT_TRUE(has("  ✗ 已停用计划任务: my-openclaw-notes.service（不是本部署的，未停止其运行），单元文件已移至 " +
                    (aside / "my-openclaw-notes.service").string()));
    EXPECT_TRUE(has("  ✗ 已移走计划任务文件: " + (units / "openclaw-gateway.service.bak").string() + "，移至 " +
                    (aside / "openclaw-gateway.service.bak").string()));
    EXPECT_TRUE(
        has("  以下计划任务不是本部署的，只停用、未停止，单元文件保留在备份中: my-openclaw-notes.service, "
            "openclaw-gateway-work.service"));
    EXPECT_EQ((*r)["total_cleaned"], 5);  // the data folder, the install folder and the three units
}

// A stop the service manager refuses is said in step 1 with the manager's own words, and the
// removal goes on.
TEST_F(CleanupTest, AServiceThatWillNotStopIsSaidInStepOne) {
    write_text(unit_dir() / "openclaw-gateway.service", our_unit());
    env.set("FAKE_SYSTEMCTL_SHOW", "LoadState=loaded;ActiveState=active;SubState=running;MainPID=0");
    env.set("FAKE_SYSTEMCTL_STOP_ERROR", "Unit openclaw-gateway.service is masked.");
    const auto r = cleanup();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(lines_of_step(1),
              (std::vector<std::string>{
                  "正在停止后台服务 openclaw-gateway.service...",
                  "⚠️ 无法停止后台服务 openclaw-gateway.service: Unit openclaw-gateway.service is masked.",
              }));
    const auto l = lines();
    EXPECT_NE(std::find(l.begin(), l.end(), "⚠️ 有 1 项未能清理，请查看上面的提示"), l.end());
}

// A user manager that never answers is asked once: the wait says that it runs, ends at its
// limit, and the removal handles the unit files on disk without it, saying what it skipped.
TEST_F(CleanupTest, AServiceManagerThatNeverAnswersIsAskedOnce) {
    commands::cleanup::set_removal_bounds_for_tests({.query_limit = std::chrono::milliseconds(1000),
                                                     .stop_limit = std::chrono::milliseconds(1000),
                                                     .systemctl_total = std::chrono::milliseconds(5000),
                                                     .heartbeat = std::chrono::milliseconds(200)});
    env.set("FAKE_SYSTEMCTL_HANG", "1");
    write_text(tools / "openclaw/package/openclaw.mjs", "// OpenClaw\n");
    write_text(unit_dir() / "openclaw-gateway.service", our_unit());
    for (int i = 1; i <= 4; ++i)
        write_text(unit_dir() / fmt::format("openclaw-job{}.service", i), "[Service]\nExecStart=/bin/true\n");
    ASSERT_TRUE(cleanup().has_value());

    std::string show = "systemctl --user show -p " + std::string(kShownProperties) + " openclaw-gateway.service";
    for (int i = 1; i <= 4; ++i) show += fmt::format(" openclaw-job{}.service", i);
    EXPECT_EQ(read_lines(systemctl_record).size(), 1u);
    const auto one = lines_of_step(1);
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(one.front().starts_with(show + " 仍在运行，已用时 ")) << ::testing::PrintToString(one);
    EXPECT_EQ(one.back(), "⚠️ 无法停止后台服务 openclaw-gateway.service: " + show + " 超过 1 秒未结束，已终止");
    const auto five = lines_of_step(5);
    ASSERT_GE(five.size(), 2u);
    EXPECT_EQ(five[five.size() - 2],
              "⚠️ 用户服务管理器未应答 (" + show + " 超过 1 秒未结束)，已跳过其余的 systemctl 操作");
    // What it could not ask is kept for the next chance, and the end says that something is left.
    EXPECT_EQ(
        five.back(),
        "⚠️ 以下操作尚未完成，将在用户服务管理器再次应答时补做（最迟在下次安装后台服务之前）: systemctl --user stop "
        "openclaw-gateway.service, systemctl --user daemon-reload, systemctl --user reset-failed "
        "openclaw-gateway.service");
    const auto all = lines();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.starts_with("✅"); }), 0);
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& l) {
        return l.starts_with("⚠️ 清理未全部完成，已清理 ");
    })) << ::testing::PrintToString(all);
    EXPECT_FALSE(fs::exists(unit_dir() / "openclaw-gateway.service"));
    // The folder for the files of others is made beside where the data backup would be.
    EXPECT_FALSE(data_backup());
    std::optional<fs::path> aside;
    for (const auto& e : fs::directory_iterator(home))
        if (std::regex_match(e.path().filename().string(), std::regex(R"(\.openclaw\.bak-[0-9]{8}-[0-9]{6}-systemd)")))
            aside = e.path();
    ASSERT_TRUE(aside);
    for (int i = 1; i <= 4; ++i) {
        const auto name = fmt::format("openclaw-job{}.service", i);
        EXPECT_TRUE(fs::exists(*aside / name)) << name;
        EXPECT_FALSE(fs::exists(unit_dir() / name)) << name;
    }
}

// Which unit is this deployment's is read from what systemd runs for it: the unit's effective
// ExecStart (a later line or a drop-in resets it; the manager reports what it loaded), never from
// a link the user put there. Only this deployment's unit is stopped and deleted; any other is
// disabled, keeps running and has its files moved beside the data backup.
TEST_F(CleanupTest, TheUnitsEffectiveCommandDecidesWhoseItIs) {
    const fs::path entry = tools / "openclaw/package/openclaw.mjs";
    write_text(entry, "// OpenClaw\n");
    const std::string ours = "ExecStart=" + (node_dir / "node").string() + " " + entry.string() + " gateway\n";
    const std::string users = "ExecStart=/usr/bin/python3 " + (home / "notes/serve.py").string() + "\n";
    const std::string global =
        "ExecStart=/usr/bin/node /usr/lib/node_modules/openclaw/dist/index.js gateway --port 18789\n";
    const struct {
        const char* name;
        std::string unit;                     // the unit file's text, below its [Service] line
        std::optional<std::string> drop_in;   // a drop-in's [Service] lines
        std::optional<std::string> reported;  // the ExecStart the manager reports
        bool linked = false;                  // the unit file is a link the user made (`systemctl link`)
        bool is_ours;
    } cases[] = {
        {"this deployment's", ours, std::nullopt, std::nullopt, false, true},
        {"a global OpenClaw's under this name", global, std::nullopt, std::nullopt, false, false},
        {"reset by a later line", ours + "ExecStart=\n" + users, std::nullopt, std::nullopt, false, false},
        {"reset by a drop-in", ours, "ExecStart=\n" + users, std::nullopt, false, false},
        {"a drop-in that sets only the environment", ours, std::string("Environment=A=1\n"), std::nullopt, false, true},
        {"another command loaded by the manager", ours, std::nullopt,
         "{ path=/usr/bin/python3 ; argv[]=/usr/bin/python3 /srv/x.py ; ignore_errors=no ; start_time=[n/a] }", false,
         false},
        {"the same command loaded by the manager", ours, std::nullopt,
         "{ path=" + (node_dir / "node").string() + " ; argv[]=" + (node_dir / "node").string() + " " + entry.string() +
             " gateway ; ignore_errors=no ; start_time=[n/a] }",
         false, true},
        {"a link the user made to a unit that runs ours", ours, std::nullopt, std::nullopt, true, false},
    };
    const fs::path shows = machine.root / "shows";
    env.set("FAKE_SYSTEMCTL_SHOW_DIR", shows.string());
    const fs::path pids = machine.root / "unit-pids";
    env.set("FAKE_SYSTEMCTL_PIDS", pids.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto from = lines().size();
        fs::remove_all(unit_dir());
        fs::remove(systemctl_record);
        fs::remove_all(shows);
        for (const auto& e : fs::directory_iterator(home))
            if (e.path().filename().string().starts_with(".openclaw.bak-")) fs::remove_all(e.path());
        write_text(entry, "// OpenClaw\n");
        const fs::path file = unit_dir() / "openclaw-gateway.service";
        const fs::path target = machine.root / "linked/openclaw-gateway.service";
        if (c.linked) {
            write_text(target, "[Service]\n" + c.unit);
            fs::create_directories(unit_dir());
            fs::create_symlink(target, file);
        } else {
            write_text(file, "[Service]\n" + c.unit);
        }
        if (c.drop_in) write_text(unit_dir() / "openclaw-gateway.service.d/override.conf", "[Service]\n" + *c.drop_in);
        write_text(shows / "openclaw-gateway.service",
                   "Id=openclaw-gateway.service\nLoadState=loaded\nActiveState=active\nSubState=running\nMainPID=0\n" +
                       (c.reported ? "ExecStart=" + *c.reported + "\n" : std::string()));
        // The unit's job: a stop of it would end this process.
        const auto job = start_node(machine.root / "jobs/node", {"sleep", "30000"});
        write_text(pids / "openclaw-gateway.service", std::to_string(job));

        ASSERT_TRUE(cleanup().has_value());
        const auto calls = read_lines(systemctl_record);
        const auto called = [&](const std::string& call) {
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        };
        EXPECT_EQ(called("--user stop -- openclaw-gateway.service"), c.is_ours) << ::testing::PrintToString(calls);
        EXPECT_EQ(called("--user disable --now -- openclaw-gateway.service"), c.is_ours);
        EXPECT_EQ(called("--user disable -- openclaw-gateway.service"), !c.is_ours);
        for (int i = 0; i < 100 && c.is_ours && !platform::process_has_ended(job); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(platform::process_has_ended(job), c.is_ours);
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        const auto backup = data_backup();
        std::optional<fs::path> aside;
        for (const auto& e : fs::directory_iterator(home))
            if (e.path().filename().string().ends_with("-systemd")) aside = e.path();
        // Another's unit file is kept (a link as the link), its target untouched.
        EXPECT_EQ(aside && fs::exists(fs::symlink_status(*aside / "openclaw-gateway.service")), !c.is_ours);
        if (c.linked) {
            EXPECT_EQ(platform::read_file(target).value_or(""), "[Service]\n" + c.unit);
        }
        const auto five = lines_of_step(5, from);
        EXPECT_EQ(std::find(five.begin(), five.end(), "  ✗ 删除计划任务: openclaw-gateway.service") != five.end(),
                  c.is_ours)
            << ::testing::PrintToString(five);
        (void)backup;
    }
}

// The folder for others' unit files is made for this alone: a link standing at its name is never
// followed (the next free name is made), and a name that is taken everywhere moves nothing. What
// was not moved is never said to be kept, and a unit that could be neither disabled nor moved is
// a failure, not a success.
TEST_F(CleanupTest, TheFolderForOthersUnitsIsNewAndOnlyWhatWasMovedIsKept) {
    write_text(home / ".openclaw/openclaw.json", "{}");
    write_text(prefix / "bin/node", "x");
    const std::string notes = "[Service]\nExecStart=/usr/bin/python3 " + (home / "notes/serve.py").string() + "\n";
    write_text(unit_dir() / "my-openclaw-notes.service", notes);
    const fs::path elsewhere = machine.root / "elsewhere";
    fs::create_directories(elsewhere);

    // Once step 3 has made the data backup, a link stands at the folder's name.
    bool planted = false;
    platform::set_removal_step_hook_for_tests([&](const fs::path&) {
        if (planted) return;
        planted = true;
        fs::create_directory_symlink(elsewhere, data_backup()->string() + "-systemd");
    });
    auto r = cleanup();
    platform::set_removal_step_hook_for_tests({});
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(planted);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    const fs::path made = data_backup()->string() + "-systemd-2";
    EXPECT_EQ(platform::read_file(made / "my-openclaw-notes.service").value_or(""), notes);
    EXPECT_FALSE(fs::is_symlink(made));

    // Every name taken (here by files), and the manager refuses to disable: nothing is told as done.
    fs::remove_all(home);
    fs::create_directories(home);
    fs::remove(systemctl_record);
    const auto from = lines().size();
    write_text(home / ".openclaw/openclaw.json", "{}");
    write_text(prefix / "bin/node", "x");
    write_text(unit_dir() / "my-openclaw-notes.service", notes);
    env.set("FAKE_SYSTEMCTL_DISABLE_EXIT", "1");
    planted = false;
    platform::set_removal_step_hook_for_tests([&](const fs::path&) {
        if (planted) return;
        planted = true;
        const std::string base = data_backup()->string() + "-systemd";
        write_text(base, "not a folder");
        for (int i = 2; i <= 100; ++i) write_text(fmt::format("{}-{}", base, i), "not a folder");
    });
    r = cleanup();
    platform::set_removal_step_hook_for_tests({});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(platform::read_file(unit_dir() / "my-openclaw-notes.service").value_or(""), notes);
    const auto five = lines_of_step(5, from);
    for (const auto& line : five) {
        EXPECT_FALSE(line.starts_with("  ✗ 已停用计划任务")) << line;
        EXPECT_EQ(line.find("保留在备份中"), std::string::npos) << line;
    }
    EXPECT_NE(std::find(five.begin(), five.end(),
                        "⚠️ 未能停用计划任务: my-openclaw-notes.service（不是本部署的，仍会在登录时启动）"),
              five.end())
        << ::testing::PrintToString(five);
    const auto all = lines();
    EXPECT_EQ(std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                            [](const std::string& l) { return l.starts_with("✅"); }),
              0);
}

// A listener of the gateway that could not be ended but has ended by itself meanwhile, its pid
// taken by another process since, is no failure of the removal.
TEST_F(CleanupTest, AListenerThatEndedByItselfIsNoFailureWhoeverHasItsPidNow) {
    struct EndsByItself : FakeListenerTable {
        bool terminate(std::uint32_t pid) override {
            // The refusal comes as the gateway ends; another program gets its id.
            by_port[18789] = {};
            other_program(pid, "/usr/bin/python3 other.py");
            details[pid].start_ticks = 99;
            return false;
        }
    };
    auto table = std::make_shared<EndsByItself>();
    table->by_port[18789] = {4242};
    table->deployment_node(4242, home);
    tc.platform.listeners = table;
    set_gateway_port("18789");
    ASSERT_TRUE(cleanup().has_value());
    EXPECT_EQ(lines_of_step(1),
              (std::vector<std::string>{"正在停止 Gateway 进程 (端口 18789)...", "  ✓ 未发现运行中的 OpenClaw 进程"}));
    const auto all = lines();
    EXPECT_EQ(std::find(all.begin(), all.end(), "⚠️ 有 1 项未能清理，请查看上面的提示"), all.end());
}

// What a silent manager made the removal skip is kept, made up once the manager answers (and
// said once while it stays silent), and then forgotten.
TEST_F(CleanupTest, WhatASilentManagerMadeTheRemovalSkipIsMadeUpWhenItAnswers) {
    commands::cleanup::set_removal_bounds_for_tests({.query_limit = std::chrono::milliseconds(500),
                                                     .stop_limit = std::chrono::milliseconds(500),
                                                     .systemctl_total = std::chrono::milliseconds(5000),
                                                     .heartbeat = std::chrono::milliseconds(5000)});
    write_text(tools / "openclaw/package/openclaw.mjs", "// OpenClaw\n");
    write_text(unit_dir() / "openclaw-gateway.service", our_unit());
    env.set("FAKE_SYSTEMCTL_HANG", "1");
    ASSERT_TRUE(cleanup().has_value());
    const fs::path record = commands::cleanup::skipped_service_work_file();
    ASSERT_TRUE(fs::exists(record));
    EXPECT_FALSE(fs::exists(unit_dir() / "openclaw-gateway.service"));

    // Still silent: the work stays, said once.
    fs::remove(systemctl_record);
    const auto from = lines().size();
    commands::cleanup::make_up_skipped_service_work(tc.ctx);
    commands::cleanup::make_up_skipped_service_work(tc.ctx);
    const auto said = lines();
    EXPECT_EQ(std::vector<std::string>(said.begin() + static_cast<std::ptrdiff_t>(from), said.end()),
              (std::vector<std::string>{"⚠️ 用户服务管理器仍未应答，上次清理跳过的操作留待下次补做: "
                                        "systemctl --user stop openclaw-gateway.service, systemctl --user "
                                        "daemon-reload, systemctl --user reset-failed openclaw-gateway.service"}));
    EXPECT_TRUE(fs::exists(record));

    // It answers again: the runs are made in order, and the record goes.
    env.unset("FAKE_SYSTEMCTL_HANG");
    fs::remove(systemctl_record);
    commands::cleanup::make_up_skipped_service_work(tc.ctx);
    EXPECT_EQ(read_lines(systemctl_record),
              (std::vector<std::string>{"--user stop -- openclaw-gateway.service", "--user daemon-reload",
                                        "--user reset-failed -- openclaw-gateway.service"}));
    EXPECT_EQ(lines().back(), "✅ 上次清理跳过的 systemctl 操作已全部补做");
    EXPECT_FALSE(fs::exists(record));
    fs::remove(systemctl_record);
    commands::cleanup::make_up_skipped_service_work(tc.ctx);
    EXPECT_FALSE(fs::exists(systemctl_record));
}

// The removal's own bounds, run on a clock fifty times quicker: the whole removal may wait on the
// manager 4 minutes (the third of three 100 s stops is ended at what is left of them, under its own
// 2-minute limit), and a line says every 15 s for how long a wait has lasted.
TEST_F(CleanupTest, TheRemovalsOwnAllowanceAndHeartbeatOnAQuickerClock) {
    constexpr double kSpeed = 50;
    commands::cleanup::set_removal_bounds_for_tests({.clock_speed = kSpeed});
    write_text(tools / "openclaw/package/openclaw.mjs", "// OpenClaw\n");
    for (const char* unit : {"openclaw-a.service", "openclaw-b.service", "openclaw-c.service"})
        write_text(unit_dir() / unit, our_unit());
    env.set("FAKE_SYSTEMCTL_SLOW_STOP", fmt::format("{}", 100 / kSpeed));  // 100 s on the removal's clock
    ASSERT_TRUE(cleanup().has_value());

    const auto five = lines_of_step(5);
    // The units are stopped in the order the manager lists them; the beats of the first one.
    const std::regex beat(
        "systemctl --user disable --now (openclaw-[abc]\\.service) 仍在运行，已用时 ([0-9]+) 秒\\.\\.\\.");
    std::vector<int> said;
    std::string first;
    for (const auto& line : five)
        if (std::smatch m; std::regex_match(line, m, beat) && (first.empty() || m[1].str() == first)) {
            first = m[1].str();
            said.push_back(std::stoi(m[2].str()));
        }
    ASSERT_GE(said.size(), 2u) << ::testing::PrintToString(five);
    // The time spent, not the interval: the first after 15 s, each later one at least 15 s on (a
    // busy machine only makes a line late, never early).
    EXPECT_GE(said[0], 15);
    for (std::size_t i = 1; i < said.size(); ++i) EXPECT_GE(said[i] - said[i - 1], 15) << i;
    // Two stops of 100 s each are waited for; the third is ended at what is left of the 240 s
    // (at most 40 s), well before its own 120 s.
    const auto deleted = std::count_if(five.begin(), five.end(), [](const std::string& l) {
        return std::regex_match(l, std::regex("  ✗ 删除计划任务: openclaw-[abc]\\.service"));
    });
    EXPECT_EQ(deleted, 3);
    const std::regex ended(
        "⚠️ 用户服务管理器未应答 \\(systemctl --user disable --now openclaw-[abc]\\.service 超过 ([0-9]+) 秒未结束\\)，"
        "已跳过其余的 systemctl 操作");
    const std::regex spent("⚠️ 用户服务管理器在 240 秒内未完成清理所需的操作，已跳过其余的 systemctl 操作");
    bool bounded = false;
    int unanswered = 0;
    for (const auto& line : five) {
        // 240 s less the two stops' 200 s and the runs around them.
        if (std::smatch m; std::regex_match(line, m, ended)) bounded = std::stoi(m[1].str()) <= 40;
        if (std::regex_match(line, spent)) bounded = true;
        unanswered += line.starts_with("⚠️ 无法通过 systemctl 停用");
    }
    EXPECT_EQ(unanswered, 1);
    EXPECT_TRUE(bounded) << ::testing::PrintToString(five);
}

// Without any service manager, the links that enabled a unit go all the same, also one whose unit
// file is gone already.
TEST_F(CleanupTest, ADanglingEnablingLinkGoesWithoutAServiceManager) {
    env.set("PATH", (machine.root / "no-tools").string());
    const fs::path wants = unit_dir() / "default.target.wants";
    fs::create_directories(wants);
    fs::create_symlink(unit_dir() / "openclaw-gateway.service", wants / "openclaw-gateway.service");
    ASSERT_TRUE(cleanup().has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(wants / "openclaw-gateway.service")));
    EXPECT_EQ(lines_of_step(5),
              (std::vector<std::string>{"  ✗ 删除计划任务文件: " + (wants / "openclaw-gateway.service").string()}));
}

// A long deletion is not silent: while step 4 waits on a folder, a line says that it still runs.
TEST_F(CleanupTest, ALongDeletionSaysThatItStillRuns) {
    commands::cleanup::set_removal_bounds_for_tests({.heartbeat = std::chrono::milliseconds(100)});
    write_text(prefix / "bin/node", "x");
    platform::set_removal_step_hook_for_tests([](const fs::path& folder) {
        if (folder.filename() == "bin") std::this_thread::sleep_for(std::chrono::milliseconds(600));
    });
    const auto r = cleanup();
    platform::set_removal_step_hook_for_tests({});
    ASSERT_TRUE(r.has_value());
    const auto four = lines_of_step(4);
    ASSERT_GE(four.size(), 2u) << ::testing::PrintToString(four);
    EXPECT_TRUE(std::regex_match(four.front(), std::regex("清理安装目录 仍在运行，已用时 [0-9]+ 秒\\.\\.\\.")))
        << four.front();
    EXPECT_TRUE(four.back().starts_with("  ✗ 删除安装目录: " + root.string())) << four.back();
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(CleanupTest, GatewayPortRuleAndAPortWithNoListener) {
    // Nothing listens on the configured port: announced, but nothing is counted as ended.
    set_gateway_port("18789");
    fake_listeners->by_port[18789] = {};
    fake_listeners->by_port[18790] = {4242};
    ASSERT_TRUE(cleanup().has_value());
    EXPECT_EQ(lines_of_step(1),
              (std::vector<std::string>{"正在停止 Gateway 进程 (端口 18789)...", "  ✓ 未发现运行中的 OpenClaw 进程"}));
    EXPECT_TRUE(fake_listeners->terminated.empty());

    // Not a port by the port rule: the gateway part is skipped without a line.
    for (const char* bad : {R"("18789")", "-1", "18789.5", "70000", "1.8789e4"}) {
        TestContext other;
        other.platform.listeners = fake_listeners;
        set_gateway_port(bad);
        ASSERT_TRUE(call_command(other.ctx, "cleanup_openclaw").has_value());
        const auto l = other.sink.log_lines();
        EXPECT_EQ(l.at(4), "  ✓ 未发现运行中的 OpenClaw 进程") << bad;
    }
}

TEST_F(CleanupTest, ListenerOnAnotherPortIsLeftAndARefusedEndIsAWarning) {
    set_gateway_port("1878");
    fake_listeners->by_port[18789] = {4242};
    fake_listeners->by_port[1878] = {5151, 5252, 5353};
    fake_listeners->refuse = {5252};
    fake_listeners->deployment_node(5151, home);
    fake_listeners->deployment_node(5252, home);
    // Another program on the gateway port is not the deployment's: named, and left running.
    fake_listeners->other_program(5353, "python3 -m http.server 1878");
    const auto r = cleanup();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(fake_listeners->terminated, (std::vector<std::uint32_t>{5151}));
    EXPECT_EQ(lines_of_step(1), (std::vector<std::string>{"正在停止 Gateway 进程 (端口 1878)...",
                                                          "⚠️ 无法终止 Gateway 进程 (端口 1878, PID 5252)",
                                                          "⚠️ 端口 1878 上的 python3 -m http.server 1878 (PID 5353) "
                                                          "不是本部署的 OpenClaw，未终止它",
                                                          "  ✗ 已终止 Gateway 进程 (端口 1878)"}));
    // The gateway and the moved configuration folder; the failure is said at the end.
    EXPECT_EQ((*r)["total_cleaned"], 2);
    const auto l = lines();
    // Something is left: the end does not say the removal is complete.
    EXPECT_EQ(l[l.size() - 3], "⚠️ 清理未全部完成，已清理 2 项");
    EXPECT_EQ(l[l.size() - 2], "⚠️ 有 1 项未能清理，请查看上面的提示");
    // The answer says it too, so the wizard does not call the removal complete.
    EXPECT_EQ((*r)["error"], "有 1 项未能清理，请查看清理日志");
}

TEST_F(CleanupTest, GlobalPackageWithAndWithoutTheDeploymentsNpm) {
    // node-a: npm fails. node-b: no npm, so the link goes by hand. Node-c: not looked at.
    const fs::path a = tools / "node-a", b = tools / "node-b", c = tools / "Node-c";
    for (const auto& e : {a, b, c}) {
        write_text(e / "bin/node", "");
        write_text(e / "lib/node_modules/openclaw/openclaw.mjs", "//");
        write_text(e / "bin/openclaw", "shim");
    }
    FakeNpm npm(a / "bin", machine.root / "npm-calls");
    env.set("FAKE_NPM_UNINSTALL_EXIT", "1");
    env.set("FAKE_NPM_STDERR", "npm error code EACCES");
    // A system npm on the PATH is never used.
    FakeNpm system_npm(bin, machine.root / "system-npm-calls");

    ASSERT_TRUE(cleanup().has_value());
    auto step = lines_of_step(2);
    std::sort(step.begin(), step.end());  // the folders come in listing order
    std::vector<std::string> expected = {
        "  发现 npm 全局安装: " + (a / "lib/node_modules/openclaw").string(),
        "⚠️ npm uninstall -g 失败: 退出码 1 npm error code EACCES",
        "  发现 npm 全局安装: " + (b / "lib/node_modules/openclaw").string(),
        "  ✗ 已删除 npm 全局包: " + (b / "lib/node_modules/openclaw").string(),
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(step, expected);
    EXPECT_EQ(npm.calls().size(), 1u);
    EXPECT_TRUE(system_npm.calls().empty());
}

TEST_F(CleanupTest, AHungNpmUninstallIsEndedAndTheRemovalGoesOn) {
    const fs::path folder = tools / "node-a";
    write_text(folder / "bin/node", "");
    write_text(folder / "lib/node_modules/openclaw/openclaw.mjs", "//");
    FakeNpm npm(folder / "bin", machine.root / "npm-calls");
    env.set("FAKE_NPM_UNINSTALL_WORK", "silent 900");
    // The removal's own bounds, a hundred times shorter: the hung npm ends within seconds.
    tc.platform.processes = std::make_shared<test::ScaledBoundsRunner>(100);

    const auto began = std::chrono::steady_clock::now();
    const auto r = cleanup();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_EQ(lines_of_step(2), (std::vector<std::string>{
                                    "  发现 npm 全局安装: " + (folder / "lib/node_modules/openclaw").string(),
                                    "⚠️ npm uninstall -g 失败: npm uninstall -g 已连续 5 分钟没有任何进展，已停止",
                                }));
    // The steps after it still ran.
    EXPECT_FALSE(lines_of_step(6).empty());
}

TEST_F(CleanupTest, InstallFolderSizeAndOnlyTheDefaultRoot) {
    write_text(root / "downloads/node.tar.gz", std::string(1572864, 'n'));
    write_text(home / "elsewhere/tools/openclaw/package/openclaw.mjs", "//");
    ASSERT_TRUE(cleanup().has_value());
    EXPECT_EQ(lines_of_step(4), (std::vector<std::string>{"  ✗ 删除安装目录: " + root.string() + " (1.5 MB)"}));
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::exists(home / "elsewhere/tools/openclaw/package/openclaw.mjs"));
}

TEST_F(CleanupTest, PathEntries) {
    struct Case {
        RegValue before;
        std::vector<std::string> step;
        RegValue after;
    };
    const std::vector<Case> cases = {
        {RegValue::sz("/a::/d/OpenClaw/bin: :/b"), {"  ✗ 移除 PATH 条目: /d/OpenClaw/bin"}, RegValue::sz("/a:/b")},
        {RegValue::sz("/a: /x/openclaw "), {"  ✗ 移除 PATH 条目:  /x/openclaw "}, RegValue::sz("/a")},
        {RegValue::sz("/a::/b:"), {"  ✓ PATH 中无 openclaw 相关条目"}, RegValue::sz("/a::/b:")},
        {RegValue::sz("/openclaw:/bhvopenclaw/x"),
         {"  ✗ 移除 PATH 条目: /openclaw", "  ✗ 移除 PATH 条目: /bhvopenclaw/x"},
         RegValue::sz("")},
        {RegValue::expand_sz("%HOME%/bin:%HOME%/bhvopenclaw/tools/node-v24/bin"),
         {"  ✗ 移除 PATH 条目: %HOME%/bhvopenclaw/tools/node-v24/bin"},
         RegValue::expand_sz("%HOME%/bin")},
    };
    for (const auto& c : cases) {
        TestContext other;
        other.platform.listeners = fake_listeners;
        set_user_path(c.before);
        ASSERT_TRUE(call_command(other.ctx, "cleanup_openclaw").has_value());
        const auto l = other.sink.log_lines();
        const auto from = std::find(l.begin(), l.end(), "[6/6] 清理 PATH 环境变量...") + 1;
        EXPECT_EQ(std::vector<std::string>(from, from + static_cast<long>(c.step.size())), c.step);
        EXPECT_EQ(user_path(), c.after);
    }
}

TEST_F(CleanupTest, OneConfigFolderAndOnePathEntry) {
    fs::create_directories(home / "openclawtest");
    set_user_path(RegValue::sz("/opt/openclaw"));
    const auto r = cleanup();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["total_cleaned"], 2);
    EXPECT_EQ(lines().at(lines().size() - 2), "✅ 清理完成！共清理 2 项");
}

TEST_F(CleanupTest, UnreadableRegistryIsAWarning) {
    write_text(platform::hive_file(Hive::current_user), "{ damaged");
    ASSERT_TRUE(cleanup().has_value());
    const auto step = lines_of_step(6);
    ASSERT_EQ(step.size(), 1u);
    EXPECT_TRUE(step[0].starts_with("⚠️ 无法读取 PATH 注册表: ")) << step[0];
    EXPECT_EQ(lines().at(lines().size() - 2), "⚠️ 有 1 项未能清理，请查看上面的提示");
}

// Two removals within one second: the second backup of ".openclaw" takes the "-2" name, both
// keep what they held, and neither run reports a failure. Should the second run fall into
// the next second (a busy machine), the pair is tried again.
TEST_F(CleanupTest, TwoRemovalsInOneSecondKeepBothBackups) {
    const std::regex moved("  ✗ 已移走配置目录: " + (home / ".openclaw").string() + "，备份在 (" + home.string() +
                           "/\\.openclaw\\.bak-([0-9]{8}-[0-9]{6})(-2)?)");
    struct Run {
        std::string backup, stamp;
        bool second_name;
    };
    auto run_once = [&](const std::string& content) -> std::optional<Run> {
        write_text(home / ".openclaw/openclaw.json", content);
        TestContext other;
        other.platform.listeners = fake_listeners;
        const auto r = call_command(other.ctx, "cleanup_openclaw");
        EXPECT_EQ(r.value_or(Json()), (Json{{"success", true}, {"total_cleaned", 1}, {"error", nullptr}}));
        const auto l = other.sink.log_lines();
        EXPECT_EQ(l.at(l.size() - 2), "✅ 清理完成！共清理 1 项") << ::testing::PrintToString(l);
        for (const auto& line : l) {
            EXPECT_FALSE(line.starts_with("⚠️")) << line;
            std::smatch m;
            if (std::regex_match(line, m, moved)) return Run{m[1].str(), m[2].str(), m[3].matched};
        }
        ADD_FAILURE() << "no backup line in " << ::testing::PrintToString(l);
        return std::nullopt;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto first = run_once("first");
        const auto second = run_once("second");
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(first->second_name);
        if (second->stamp != first->stamp) {
            fs::remove_all(first->backup);
            fs::remove_all(second->backup);
            continue;
        }
        EXPECT_EQ(second->backup, first->backup + "-2");
        EXPECT_EQ(platform::read_file(fs::path(first->backup) / "openclaw.json").value_or(""), "first");
        EXPECT_EQ(platform::read_file(fs::path(second->backup) / "openclaw.json").value_or(""), "second");
        EXPECT_FALSE(fs::exists(home / ".openclaw"));
        return;
    }
    FAIL() << "no two removals fell within one second in five tries";
}

TEST_F(CleanupTest, EveryRootComesFromHome) {
    // USERPROFILE is not looked at while HOME is set.
    const fs::path profile = machine.root / "profile";
    write_text(profile / ".openclaw/openclaw.json", "{}");
    write_text(profile / "bhvopenclaw/tools/x", "x");
    env.set("USERPROFILE", profile.string());
    ASSERT_TRUE(cleanup().has_value());
    EXPECT_TRUE(fs::exists(profile / ".openclaw/openclaw.json"));
    EXPECT_TRUE(fs::exists(profile / "bhvopenclaw/tools/x"));

    // Without an absolute home the removal acts nowhere, not even in the working folder, and
    // fails with its cause.
    const fs::path work = machine.root / "work";
    write_text(work / "bhvopenclaw/tools/x", "x");
    write_text(work / ".openclaw/openclaw.json", "{}");
    {
        const test::ScopedWorkingDir in_work(work);
        for (const std::optional<std::string>& value :
             {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative")}) {
            TestContext other;
            other.platform.listeners = fake_listeners;
            if (value)
                env.set("HOME", *value);
            else
                env.unset("HOME");
            env.unset("USERPROFILE");
            const auto r = call_command(other.ctx, "cleanup_openclaw");
            ASSERT_FALSE(r.has_value());
            const std::string why = "无法确定用户主目录（HOME 未设置或不是绝对路径），未清理旧的 OpenClaw 部署";
            EXPECT_EQ(r.error(), why);
            EXPECT_EQ(other.sink.log_lines(),
                      (std::vector<std::string>{kRule, "   开始清理旧的 OpenClaw 环境", kRule, "❌ " + why}));
        }
    }
    EXPECT_TRUE(fs::exists(work / "bhvopenclaw/tools/x"));
    EXPECT_TRUE(fs::exists(work / ".openclaw/openclaw.json"));
}

// A file system mounted inside the install folder (a disk of the user's under the tree) keeps
// everything on it; the rest of the tree goes, and the line says which folder was left. The case
// runs again in a mount namespace of its own.
TEST(CleanupMount, AFileSystemMountedInsideTheTreeIsLeft) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    run_in_mount_namespace("CleanupInMountNamespace.DISABLED_AFileSystemMountedInsideTheTreeIsLeft",
                           "VANTRIX_TEST_MOUNTS");
}

// Disabled: it runs only as the child of the case above, never on its own.
TEST(CleanupInMountNamespace, DISABLED_AFileSystemMountedInsideTheTreeIsLeft) {
    if (!std::getenv("VANTRIX_TEST_MOUNTS")) GTEST_SKIP() << "runs in a mount namespace of its own";
    MachineEnv machine;
    ScopedEnv env;
    env.set("PATH", (machine.root / "no-tools").string());
    TestContext tc;
    tc.platform.listeners = std::make_shared<FakeListenerTable>();
    const fs::path root = machine.home / "bhvopenclaw";
    const fs::path disk = root / "tools/node-v24.0.0-linux-x64/data";
    write_text(root / "tools/node-v24.0.0-linux-x64/bin/node", "x");
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    write_text(disk / "the-users.db", "mine");
    ASSERT_TRUE(call_command(tc.ctx, "cleanup_openclaw", Json::object(), std::chrono::seconds(60)).has_value());
    EXPECT_EQ(platform::read_file(disk / "the-users.db").value_or(""), "mine");
    EXPECT_FALSE(fs::exists(root / "tools/node-v24.0.0-linux-x64/bin"));
    const auto l = tc.sink.log_lines();
    const std::string said = disk.string() + " 是挂载在其中的另一个文件系统，未删除其中的内容";
    EXPECT_TRUE(std::any_of(l.begin(), l.end(), [&](const std::string& line) {
        return line.starts_with("⚠️ 删除安装目录失败: " + root.string()) && line.ends_with(said);
    })) << ::testing::PrintToString(l);
    ::umount2(disk.c_str(), MNT_DETACH);
}

// In a folder the user chose, a recorded path whose way crosses into another file system is not
// followed there: what lies on the mounted one stays.
TEST(CleanupMount, ARecordedPathThatCrossesAMountIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    run_in_mount_namespace("CleanupInMountNamespace.DISABLED_ARecordedPathThatCrossesAMountIsNotFollowed",
                           "VANTRIX_TEST_MOUNTS");
}

// Disabled: it runs only as the child of the case above, never on its own.
TEST(CleanupInMountNamespace, DISABLED_ARecordedPathThatCrossesAMountIsNotFollowed) {
    if (!std::getenv("VANTRIX_TEST_MOUNTS")) GTEST_SKIP() << "runs in a mount namespace of its own";
    MachineEnv machine;
    ScopedEnv env;
    env.set("PATH", (machine.root / "no-tools").string());
    TestContext tc;
    tc.platform.listeners = std::make_shared<FakeListenerTable>();
    const fs::path root = machine.root / "apps/claw";
    write_text(root / "tools/node-v24.0.0-linux-x64/bin/node", "x");
    const fs::path disk = root / "tools/shared";
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    write_text(disk / "mine/the-users.db", "mine");
    ASSERT_TRUE(core::remember_install_root(root).has_value());
    core::InstallRecord record;
    record.tools = {"node-v24.0.0-linux-x64", "shared/mine"};
    ASSERT_TRUE(core::add_to_install_record(root, record).has_value());
    ASSERT_TRUE(call_command(tc.ctx, "cleanup_openclaw", Json::object(), std::chrono::seconds(60)).has_value());
    EXPECT_EQ(platform::read_file(disk / "mine/the-users.db").value_or(""), "mine");
    EXPECT_FALSE(fs::exists(root / "tools/node-v24.0.0-linux-x64"));
    const auto l = tc.sink.log_lines();
    EXPECT_NE(
        std::find(l.begin(), l.end(), "⚠️ " + disk.string() + " 是挂载在其中的另一个文件系统，未删除其中的任何内容"),
        l.end())
        << ::testing::PrintToString(l);
    ::umount2(disk.c_str(), MNT_DETACH);
}

TEST(ProcessScan, NodeRunningFromTheRoot) {
    TempDir tmp;
    const fs::path root = tmp / "home/bhvopenclaw";
    fs::create_directories(root / "tools/openclaw/package");
    fs::create_directory_symlink(root, tmp / "alias");
    using core::ProcessInfo;
    struct Case {
        ProcessInfo p;
        bool match;
    };
    const std::string entry = (root / "tools/openclaw/package/openclaw.mjs").string();
    const std::vector<Case> cases = {
        {{1, root / "tools/node-v24/bin/node", {"node", "gateway"}, "/"}, true},
        {{2, root / "tools/node-v24/bin/python", {"python"}, "/"}, false},
        {{3, "/usr/bin/node", {"node", "--disable-warning=ExperimentalWarning", entry, "gateway"}, "/"}, true},
        {{4, "/usr/bin/node", {"node", "openclaw.mjs"}, root / "tools/openclaw/package"}, true},
        {{5, "/usr/bin/node", {"node", "/srv/app.js"}, root}, false},
        {{6, "/usr/bin/node", {"node", (tmp / "alias/tools/openclaw/package/openclaw.mjs").string()}, "/"}, true},
        {{7, "/usr/bin/nodejs", {"nodejs", entry}, "/"}, false},
        {{8, tmp / "home/bhvopenclaw-other/node", {"node"}, "/"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(core::is_node_running_from(c.p, root), c.match) << c.p.pid;
    EXPECT_TRUE(core::is_node_running_from({9, root / "tools/node-v24/bin/node", {}, ""}, tmp / "alias"));
}

TEST(ProcessScan, ListsThisUsersProcessesButNotItself) {
    const auto all = platform::list_user_processes();
    EXPECT_FALSE(all.empty());
    for (const auto& p : all) EXPECT_NE(p.pid, static_cast<std::uint32_t>(::getpid()));
}

}  // namespace
}  // namespace vantrix::test
