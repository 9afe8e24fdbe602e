// The deployment's commands in ~/.local/bin: made and recorded by the PATH edit, found by a login
// shell through the system's own login files, and taken again by the removal only while ours.

#include "deployment/command_links.hpp"
#include "deployment/user_path.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "support/call.hpp"
#include "support/machine_env.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vantrix::test {
namespace {

namespace fs = std::filesystem;
using bridge::Json;

// Debian's /etc/skel/.profile, as a new user gets it.
constexpr const char* kDebianProfile = R"SH(# ~/.profile: executed by the command interpreter for login shells.
if [ -n "$BASH_VERSION" ]; then
    if [ -f "$HOME/.bashrc" ]; then
	. "$HOME/.bashrc"
    fi
fi
if [ -d "$HOME/bin" ] ; then
    PATH="$HOME/bin:$PATH"
fi
if [ -d "$HOME/.local/bin" ] ; then
    PATH="$HOME/.local/bin:$PATH"
fi
)SH";
constexpr const char* kUserBashrc = "# the user's own\nalias ll='ls -l'\n";
const std::vector<std::string> kAll = {"openclaw", "node", "npm"};

// A file's content and change time, to show it was not touched.
struct FileState {
    std::string text;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileState&) const = default;
};

FileState state_of(const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return {};
    return {platform::read_file(p).value_or(""), st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

void write_script(const fs::path& p, const std::string& body) {
    write_text(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

class CommandLinksTest : public ::testing::Test {
protected:
    MachineEnv machine;
    TestContext tc;
    fs::path home = machine.home;
    fs::path bin = home / ".local/bin";

    void SetUp() override {
        machine.env.set("PATH", "/usr/bin:/bin");
        write_text(home / ".profile", kDebianProfile);
        write_text(home / ".bashrc", kUserBashrc);
    }

    // A portable Node.js folder as the install leaves it: node, npm's launcher and OpenClaw's
    // global link, each a command that says who it is.
    fs::path node_folder(const std::string& name) {
        const fs::path prefix = home / "bhvopenclaw/tools" / name;
        const fs::path dir = prefix / "bin";
        write_script(dir / "node", "echo node-" + name + "\n");
        write_script(prefix / "lib/node_modules/npm/bin/npm-cli.js", "echo npm\n");
        fs::create_symlink("../lib/node_modules/npm/bin/npm-cli.js", dir / "npm");
        write_script(prefix / "lib/node_modules/openclaw/openclaw.mjs", "echo \"OpenClaw 2026.9.6 ($0)\"\n");
        fs::create_symlink("../lib/node_modules/openclaw/openclaw.mjs", dir / "openclaw");
        return fs::canonical(dir);
    }

    // The lines sent since the last call of this.
    std::vector<std::string> new_lines() {
        auto all = tc.sink.log_lines();
        std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return out;
    }

    std::optional<core::CommandLink> recorded(const std::string& command) {
        auto r = core::recorded_command_link(command);
        EXPECT_TRUE(r.has_value());
        return r ? *r : std::nullopt;
    }

    fs::path target_of(const std::string& command) {
        std::error_code ec;
        return fs::read_symlink(bin / command, ec);
    }

    // What a login shell (a console or SSH login: `bash -l`) of this home runs as `openclaw`.
    std::string login_shell_says(const std::string& script) {
        platform::Command cmd;
        cmd.program = "/bin/bash";
        cmd.args = {"-lc", script};
        cmd.set_env("PATH", "/usr/bin:/bin");
        cmd.set_env("ENV", std::nullopt);
        cmd.set_env("BASH_ENV", std::nullopt);
        auto out = tc.platform.processes->run(cmd, platform::RunOptions::within(std::chrono::seconds(60)));
        EXPECT_TRUE(out.has_value());
        return out ? out->stdout_text + out->stderr_text : std::string();
    }

private:
    std::size_t seen_ = 0;
};

TEST_F(CommandLinksTest, MadeRecordedFoundByALoginShellAndRemoved) {
    const fs::path dir = node_folder("node-v24.24.0-linux-x64");
    const FileState profile = state_of(home / ".profile");
    const FileState bashrc = state_of(home / ".bashrc");

    ASSERT_TRUE(core::add_to_user_path(bridge::log_to(tc.sink), dir.string()).value());
    const std::string bin_text = bin.string();
    EXPECT_EQ(new_lines(), (std::vector<std::string>{
                               "已将 " + dir.string() + " 写入用户 PATH 设置（" + core::environment_file().string() +
                                   "，systemd 用户会话下次登录时读取）✅",
                               "已在 " + bin_text + " 中创建命令链接: openclaw, node, npm ✅",
                               "当前会话的 PATH 中还没有 " + bin_text + "（登录时由 " + (home / ".profile").string() +
                                   " 加入）：重新登录，或新开一个终端并执行 source " + (home / ".profile").string() +
                                   " 后，即可使用 openclaw、node、npm 命令",
                           }));
    for (const auto& c : kAll) {
        EXPECT_EQ(target_of(c), dir / c) << c;
        const auto r = recorded(c);
        ASSERT_TRUE(r) << c;
        EXPECT_EQ(r->link, bin / c);
        EXPECT_EQ(r->target, dir / c);
    }
    // A new login finds the deployment's commands, the node among them, by the login files alone.
    const std::string said = login_shell_says("openclaw --version; node");
    EXPECT_NE(said.find("OpenClaw 2026.9.6 (" + (bin / "openclaw").string() + ")\nnode-node-v24.24.0-linux-x64\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(state_of(home / ".profile"), profile);
    EXPECT_EQ(state_of(home / ".bashrc"), bashrc);
    EXPECT_FALSE(fs::exists(home / ".bash_profile"));

    // The page's second call for the same folder: nothing new, nothing said of the links.
    new_lines();
    EXPECT_FALSE(core::add_to_user_path(bridge::log_to(tc.sink), dir.string()).value());
    EXPECT_EQ(new_lines(), (std::vector<std::string>{"PATH 中已包含 " + dir.string() + "，无需重复添加"}));

    const auto removal = core::remove_command_links();
    EXPECT_EQ(removal.removed, (std::vector<fs::path>{bin / "openclaw", bin / "node", bin / "npm"}));
    EXPECT_TRUE(removal.kept.empty());
    EXPECT_TRUE(removal.failures.empty());
    for (const auto& c : kAll) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(bin / c))) << c;
        EXPECT_FALSE(recorded(c)) << c;
    }
    EXPECT_EQ(state_of(home / ".profile"), profile);
    EXPECT_EQ(state_of(home / ".bashrc"), bashrc);
    // The folder's target survives its links.
    EXPECT_TRUE(fs::exists(dir / "openclaw"));
}

TEST_F(CommandLinksTest, NamesOfTheUsersAreLeftAndSaid) {
    const fs::path dir = node_folder("node-v24.24.0-linux-x64");
    write_text(bin / "node", "the user's own node\n");
    fs::create_symlink("/usr/bin/true", bin / "npm");
    const FileState node = state_of(bin / "node");

    ASSERT_TRUE(core::add_to_user_path(bridge::log_to(tc.sink), dir.string()).has_value());
    const auto lines = new_lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "⚠️ " + (bin / "node").string() + " 已被占用（不是本程序创建的链接），未改动");
    EXPECT_EQ(lines[2], "⚠️ " + (bin / "npm").string() + " 已被占用（不是本程序创建的链接），未改动");
    EXPECT_EQ(lines[3], "已在 " + bin.string() + " 中创建命令链接: openclaw ✅");
    EXPECT_TRUE(lines[4].ends_with("即可使用 openclaw 命令")) << lines[4];
    EXPECT_EQ(state_of(bin / "node"), node);
    EXPECT_EQ(target_of("npm"), "/usr/bin/true");
    EXPECT_FALSE(recorded("node"));
    EXPECT_FALSE(recorded("npm"));

    // The user points `openclaw` elsewhere: the removal leaves it and forgets it.
    fs::remove(bin / "openclaw");
    fs::create_symlink("/usr/bin/true", bin / "openclaw");
    const auto removal = core::remove_command_links();
    EXPECT_TRUE(removal.removed.empty());
    EXPECT_EQ(removal.kept, (std::vector<fs::path>{bin / "openclaw"}));
    EXPECT_EQ(target_of("openclaw"), "/usr/bin/true");
    EXPECT_EQ(state_of(bin / "node"), node);
    EXPECT_EQ(target_of("npm"), "/usr/bin/true");
    EXPECT_FALSE(recorded("openclaw"));

    // Nor does a later install take it back.
    new_lines();
    ASSERT_TRUE(core::add_to_user_path(bridge::log_to(tc.sink), dir.string()).has_value());
    EXPECT_EQ(target_of("openclaw"), "/usr/bin/true");
}

TEST_F(CommandLinksTest, ALaterDeploymentMovesItsOwnLinks) {
    const fs::path old_dir = node_folder("node-v22.0.0-linux-x64");
    ASSERT_TRUE(core::add_to_user_path(bridge::log_to(tc.sink), old_dir.string()).has_value());
    // The new deployment's folder while the old links are still there (the old tree gone or not).
    const fs::path new_dir = node_folder("node-v24.24.0-linux-x64");
    fs::remove_all(old_dir.parent_path());
    new_lines();
    ASSERT_TRUE(core::add_to_user_path(bridge::log_to(tc.sink), new_dir.string()).has_value());
    for (const auto& c : kAll) {
        EXPECT_EQ(target_of(c), new_dir / c) << c;
        EXPECT_EQ(recorded(c)->target, new_dir / c) << c;
    }
    EXPECT_EQ(new_lines().at(1), "已在 " + bin.string() + " 中创建命令链接: openclaw, node, npm ✅");
    // Nothing of a replacement is left beside them.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(bin)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"node", "npm", "openclaw"}));
}

// Without readable records nothing is known to be ours: every link stays.
TEST_F(CommandLinksTest, UnreadableRecordsRemoveNothing) {
    const fs::path dir = node_folder("node-v24.24.0-linux-x64");
    ASSERT_TRUE(core::add_to_user_path(bridge::log_to(tc.sink), dir.string()).has_value());
    write_text(platform::hive_file(platform::Hive::current_user), "{ damaged");
    const auto removal = core::remove_command_links();
    ASSERT_TRUE(removal.unreadable);
    EXPECT_TRUE(removal.removed.empty());
    for (const auto& c : kAll) EXPECT_EQ(target_of(c), dir / c) << c;
}

// The last line names what is still to do, by where the command folder stands for a terminal.
TEST_F(CommandLinksTest, TheStepLeftFollowsTheLoginFiles) {
    struct Case {
        std::string name;
        std::string program_path;                                // the session's PATH the program runs with
        std::vector<std::pair<std::string, std::string>> files;  // login files of the home
        std::string expected_start;
    };
    const std::string b = "__BIN__";
    const std::vector<Case> cases = {
        {"already on the session's PATH", "__BIN__:/usr/bin", {{".profile", kDebianProfile}}, "新开一个终端即可使用"},
        {"Debian's ~/.profile", "/usr/bin", {{".profile", kDebianProfile}}, "当前会话的 PATH 中还没有"},
        // bash reads ~/.bash_profile alone when it exists: ~/.profile's line is not read.
        {"a ~/.bash_profile without it",
         "/usr/bin",
         {{".profile", kDebianProfile}, {".bash_profile", "umask 022\n"}},
         "⚠️ 登录配置不会把"},
        // Debian's /root/.profile adds no ~/.local/bin.
        {"root's ~/.profile", "/usr/bin", {{".profile", "mesg n 2> /dev/null || true\n"}}, "⚠️ 登录配置不会把"},
        {"no login file", "/usr/bin", {}, "⚠️ 登录配置不会把"},
    };
    for (const auto& c : cases) {
        const TempDir case_home;
        machine.env.set("HOME", case_home.path().string());
        const fs::path case_bin = case_home / ".local/bin";
        std::string path = c.program_path;
        if (path.starts_with(b)) path.replace(0, b.size(), case_bin.string());
        machine.env.set("PATH", path);
        for (const auto& [name, text] : c.files) write_text(case_home / name, text);
        const fs::path dir = node_folder("node-" + std::to_string(&c - cases.data()));
        new_lines();
        core::link_deployment_commands(bridge::log_to(tc.sink), dir);
        const auto lines = new_lines();
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_TRUE(lines[1].starts_with(c.expected_start)) << c.name << ": " << lines[1];
        EXPECT_NE(lines[1].find("新开一个终端"), std::string::npos) << c.name;
        ASSERT_TRUE(core::remove_command_links().failures.empty());
    }
}

// The removal's last step: the links go with the PATH entries and count as cleaned.
TEST_F(CommandLinksTest, TheRemovalTakesTheLinksInItsPathStep) {
    const fs::path dir = node_folder("node-v24.24.0-linux-x64");
    ASSERT_TRUE(core::add_to_user_path(bridge::log_to(tc.sink), dir.string()).has_value());
    fs::remove(bin / "npm");
    fs::create_symlink("/usr/bin/true", bin / "npm");
    new_lines();
    const auto r = call_command(tc.ctx, "cleanup_openclaw", Json::object(), std::chrono::seconds(120));
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto lines = new_lines();
    const auto step = std::find(lines.begin(), lines.end(), "[6/6] 清理 PATH 环境变量...");
    ASSERT_NE(step, lines.end());
    const std::vector<std::string> after(step + 1, step + 5);
    EXPECT_EQ(after, (std::vector<std::string>{
                         "  ✗ 移除 PATH 条目: " + dir.string(),
                         "  ✗ 移除命令链接: " + (bin / "openclaw").string(),
                         "  ✗ 移除命令链接: " + (bin / "node").string(),
                         "  ✓ " + (bin / "npm").string() + " 已不是本程序创建的链接，已保留",
                     }));
    EXPECT_EQ(target_of("npm"), "/usr/bin/true");
    EXPECT_FALSE(fs::exists(fs::symlink_status(bin / "openclaw")));
    EXPECT_EQ(state_of(home / ".profile").text, kDebianProfile);
}

}  // namespace
}  // namespace vantrix::test
