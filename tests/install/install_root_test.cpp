#include "deployment/install_root.hpp"
#include "deployment/locate.hpp"
#include "platform/files.hpp"
#include "platform/folder_handle.hpp"
#include "platform/listeners.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "support/call.hpp"
#include "support/case_child.hpp"
#include "support/install_archives.hpp"
#include "support/install_fake_npm.hpp"
#include "support/machine_env.hpp"
#include "support/machine_fakes.hpp"
#include "support/test_context.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

// A deployment in a folder the user chose: remembered by the installation, found again by
// detection, the search for node and OpenClaw, the gateway's ownership test and the folder
// answered to the page, and removed there by the removal, which takes only the tree it made.
namespace vantrix::test {
namespace {

namespace fs = std::filesystem;
using bridge::Json;
using E = ArchiveEntry;
using platform::Hive;
using platform::RegValue;

const std::string kTop = "node-v24.0.0-linux-x64";
constexpr std::uint16_t kPort = 18789;
constexpr std::string_view kKey = "SOFTWARE\\Brenhaven\\Vantrix";
constexpr std::string_view kValue = "InstallRoot";

// The machine's listener table with the user's processes as the test lists them.
class ListedProcesses : public FakeListenerTable {
public:
    std::vector<platform::ProcessDetails> listed;
    std::vector<platform::ProcessDetails> user_processes() override { return listed; }
};

std::optional<RegValue> record() {
    auto v = platform::read_reg_value(Hive::current_user, kKey, kValue);
    return v ? *v : std::nullopt;
}

// The record of what an install created and read back, asserted before any value is looked at,
// so a record that is lost fails its own case.
std::optional<core::InstallRecord> read_back(const fs::path& root) {
    auto read = core::read_install_record(root);
    EXPECT_TRUE(read.has_value()) << read.error();
    return read ? *read : std::nullopt;
}

class ChosenRootTest : public ::testing::Test {
protected:
    MachineEnv machine;
    ScopedEnv env;
    TestContext tc;
    std::shared_ptr<ListedProcesses> table = std::make_shared<ListedProcesses>();
    // The folder the user picked: it already holds files of theirs, some in folders whose names
    // the install tree uses too.
    fs::path root = machine.root / "data" / "我的程序";
    fs::path tools = root / "tools";
    fs::path node_dir = tools / kTop / "bin";
    fs::path bin = machine.root / "fakebin";

    void SetUp() override {
        write_text(bin / "systemctl", "#!/bin/sh\nexit 0\n");
        fs::permissions(bin / "systemctl", fs::perms::owner_all);
        env.set("PATH", bin.string() + ":/usr/bin:/bin");
        tc.platform.listeners = table;
        write_text(root / "notes.txt", "mine");
        write_text(tools / "backup.sh", "mine");
        write_text(tools / "node-scripts" / "readme", "mine");
        write_text(root / "downloads" / "report.pdf", "mine");
        write_text(root / "downloads" / "node-notes.txt", "mine");
    }

    bridge::CommandResult call(const std::string& name, Json args = Json::object()) {
        return call_command(tc.ctx, name, std::move(args), std::chrono::seconds(60));
    }

    // Steps 3 of the wizard into the chosen root, and the configuration onboarding writes.
    void deploy() {
        fs::create_directories(root / "downloads");
        const fs::path node_archive = root / "downloads" / "node-v24.0.0.tar.gz";
        write_tar_gz(node_archive, {E::folder(kTop + "/"), E::file(kTop + "/bin/node", "#!/bin/sh\necho v24\n", 0755)});
        auto node =
            call("silent_install_node", {{"archivePath", node_archive.string()}, {"installDir", tools.string()}});
        ASSERT_TRUE(node.has_value()) << node.error();
        ASSERT_EQ((*node)["success"], true);
        FakeNpm npm(node_dir, machine.root / "npm-calls");
        const fs::path archive = root / "downloads" / "openclaw-2026.9.6.tar.gz";
        write_tar_gz(archive, {E::folder("package/"), E::file("package/openclaw.mjs", "//\n", 0755),
                               E::file("package/package.json", R"({"name":"openclaw"})")});
        auto openclaw = call("silent_install_openclaw", {{"archivePath", archive.string()},
                                                         {"installDir", (tools / "openclaw").string()},
                                                         {"nodePath", (node_dir / "node").string()},
                                                         {"depsArchivePath", nullptr}});
        ASSERT_TRUE(openclaw.has_value()) << openclaw.error();
        ASSERT_EQ((*openclaw)["success"], true) << openclaw->dump();
        write_text(machine.home / ".openclaw/openclaw.json",
                   R"({"gateway":{"port":18789,"auth":{"mode":"token","token":"0123abcd"}}})");
    }
};

TEST_F(ChosenRootTest, IsFoundWhereItWasPut) {
    EXPECT_EQ(call("is_openclaw_deployed").value(), false);
    EXPECT_EQ(call("get_install_root").value(), (machine.home / "bhvopenclaw").string());
    deploy();
    const auto remembered = record();
    ASSERT_TRUE(remembered && remembered->text());
    EXPECT_EQ(*remembered->text(), root.string());

    EXPECT_EQ(call("is_openclaw_deployed").value(), true);
    EXPECT_EQ(call("get_install_root").value(), root.string());
    EXPECT_EQ(core::find_portable_node_dir(), node_dir);
    const auto found = core::locate_openclaw();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->node, node_dir / "node");
    EXPECT_EQ(found->entry_script, tools / "openclaw/package/openclaw.mjs");

    // The chosen root comes before a tree in the default place.
    make_package_entry(machine.home);
    EXPECT_EQ(core::locate_openclaw()->entry_script, tools / "openclaw/package/openclaw.mjs");
}

TEST_F(ChosenRootTest, TheRemovalTakesOnlyTheTreeItMade) {
    deploy();
    // The gateway of this deployment on its port, a worker of it running a script of its
    // package, a program of the user's on the deployment's node (which the install put first on
    // the PATH), and a node of the user's own that merely lies in the chosen folder.
    table->by_port[kPort] = {4100};
    table->details[4100] = {4100, node_dir / "node", {"openclaw-gateway"}, tools / "openclaw/package", 1, 4100, 7};
    const platform::ProcessDetails worker{
        4103, node_dir / "node", {"node", (tools / "openclaw/package/dist/worker.js").string()}, "/", 1, 4103, 10};
    const platform::ProcessDetails on_our_node{
        4101, node_dir / "node", {"node", "server.js"}, machine.home / "projects/blog", 1, 4101, 8};
    const platform::ProcessDetails users{4102, root / "app/bin/node", {"node", "server.js"}, root / "app", 1, 4102, 9};
    table->listed = {on_our_node, users, worker};

    ASSERT_TRUE(call("cleanup_openclaw").has_value());
    std::sort(table->terminated.begin(), table->terminated.end());
    EXPECT_EQ(table->terminated, (std::vector<std::uint32_t>{4100, 4103}));

    EXPECT_FALSE(fs::exists(tools / kTop));
    EXPECT_FALSE(fs::exists(tools / "openclaw"));
    EXPECT_FALSE(fs::exists(root / "downloads/node-v24.0.0.tar.gz"));
    EXPECT_FALSE(fs::exists(root / "downloads/openclaw-2026.9.6.tar.gz"));
    for (const auto* kept : {"notes.txt", "tools/backup.sh", "tools/node-scripts/readme", "downloads/report.pdf",
                             "downloads/node-notes.txt"})
        EXPECT_TRUE(fs::exists(root / kept)) << kept;
    const auto lines = tc.sink.log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  ✗ 删除安装目录: " + (tools / kTop).string() + " (0.0 MB)"),
              lines.end());

    EXPECT_FALSE(record());
    EXPECT_EQ(call("is_openclaw_deployed").value(), false);
    EXPECT_EQ(call("get_install_root").value(), (machine.home / "bhvopenclaw").string());
}

TEST_F(ChosenRootTest, AFolderThatHeldOnlyTheTreeGoesWithIt) {
    fs::remove_all(root);
    deploy();
    ASSERT_TRUE(call("cleanup_openclaw").has_value());
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::exists(root.parent_path()));
}

// The user's own things in a chosen folder, named as the program's are: a Node.js folder of
// theirs with notes in it, archives of theirs in "downloads", and their script in "tools".
class UsersLookalikes : public ChosenRootTest, public ::testing::WithParamInterface<const char*> {
protected:
    const std::string users_node = "node-v18.20.0-linux-x64";
    void SetUp() override {
        // The record may also name the user's home itself.
        if (std::string_view(GetParam()) == "home") {
            root = machine.home;
            tools = root / "tools";
            node_dir = tools / kTop / "bin";
        }
        ChosenRootTest::SetUp();
        write_text(tools / users_node / "bin/node", "#!/bin/sh\necho v18.20.0\n");
        fs::permissions(tools / users_node / "bin/node", fs::perms::owner_all);
        write_text(tools / users_node / "MY-NOTES.txt", "mine");
        write_text(tools / users_node / "lib/node_modules/openclaw/openclaw.mjs", "// the user's own");
        write_text(tools / "myscript.js", "// mine");
        write_text(root / "downloads/openclaw-notes.zip", "mine");
        write_text(root / "downloads/node-v18.20.0-linux-x64.tar.xz", "mine");
    }
    std::vector<std::string> users_files() const {
        return {"tools/" + users_node + "/MY-NOTES.txt",
                "tools/" + users_node + "/bin/node",
                "tools/" + users_node + "/lib/node_modules/openclaw/openclaw.mjs",
                "tools/myscript.js",
                "downloads/openclaw-notes.zip",
                "downloads/node-v18.20.0-linux-x64.tar.xz",
                "notes.txt"};
    }
};

TEST_P(UsersLookalikes, TheRemovalTakesAndEndsOnlyWhatTheRecordNames) {
    deploy();
    const auto recorded = core::read_install_record(root);
    ASSERT_TRUE(recorded && *recorded);
    EXPECT_EQ(**recorded,
              (core::InstallRecord{{kTop, "openclaw"}, {"node-v24.0.0.tar.gz", "openclaw-2026.9.6.tar.gz"}, kTop}));
    // Node processes: the deployment's (its node, its package), the user's script in "tools" on
    // the system's node, and the user's own Node.js folder running their program.
    const platform::ProcessDetails ours_node{4101, node_dir / "node", {"node", "x.js"}, "/", 1, 4101, 8};
    const platform::ProcessDetails ours_package{
        4102, "/usr/bin/node", {"node", (tools / "openclaw/package/dist/worker.js").string()}, "/", 1, 4102, 9};
    const platform::ProcessDetails users_script{
        4103, "/usr/bin/node", {"node", (tools / "myscript.js").string()}, tools, 1, 4103, 10};
    const platform::ProcessDetails users_node_process{
        4104, tools / users_node / "bin/node", {"node", "server.js"}, tools / users_node, 1, 4104, 11};
    table->listed = {ours_node, ours_package, users_script, users_node_process};

    ASSERT_TRUE(call("cleanup_openclaw").has_value());
    // Only what runs the deployment's package: the user's programs, on its node or not, run on.
    EXPECT_EQ(table->terminated, (std::vector<std::uint32_t>{4102}));
    EXPECT_FALSE(fs::exists(tools / kTop));
    EXPECT_FALSE(fs::exists(tools / "openclaw"));
    EXPECT_FALSE(fs::exists(root / "downloads/node-v24.0.0.tar.gz"));
    EXPECT_FALSE(fs::exists(root / "downloads/openclaw-2026.9.6.tar.gz"));
    for (const auto& kept : users_files()) EXPECT_TRUE(fs::exists(root / kept)) << kept;
    // The user's global OpenClaw package in their own Node.js folder was not uninstalled.
    const auto lines = tc.sink.log_lines();
    for (const auto& line : lines) EXPECT_EQ(line.find(users_node), std::string::npos) << line;
    const auto after = core::read_install_record(root);
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(*after);
}

// Whatever the install-root record names, only a record of what the program put there lets the
// removal act in that folder: without one nothing goes (or is ended) there, and the log says so.
TEST_P(UsersLookalikes, WithoutARecordNothingThereGoes) {
    deploy();
    const fs::path file = core::install_record_file();
    const platform::ProcessDetails ours_node{4101, node_dir / "node", {"node", "x.js"}, "/", 1, 4101, 8};
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no file
        std::string starts, ends;            // the line that says so
    };
    const std::string unreadable = "⚠️ 无法读取安装记录 " + file.string() + ": ";
    const std::string kept = "，未删除 " + root.string() + " 中的任何内容";
    const std::vector<Case> cases = {
        {"no record", std::nullopt, "⚠️ 未找到 " + root.string() + " 的安装记录，未删除其中的任何内容", ""},
        {"not JSON", "{\"roots\": {", unreadable + "安装记录已损坏，不是有效的 JSON" + kept, ""},
        {"root's record not an object", R"({"roots": {")" + root.string() + R"(": ["tools"]}})",
         unreadable + "安装记录的条目不是 JSON 对象" + kept, ""},
        {"a list that is no list", R"({"roots": {")" + root.string() + R"(": {"tools": "node-v24"}}})",
         unreadable + "安装记录的 tools 不是有效的列表" + kept, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        if (c.content) write_text(file, *c.content);
        table->listed = {ours_node};
        table->terminated.clear();
        const std::size_t before = tc.sink.log_lines().size();
        ASSERT_TRUE(call("cleanup_openclaw").has_value());
        EXPECT_TRUE(table->terminated.empty());
        EXPECT_TRUE(fs::exists(tools / kTop / "bin/node"));
        EXPECT_TRUE(fs::exists(tools / "openclaw/package/openclaw.mjs"));
        EXPECT_TRUE(fs::exists(root / "downloads/node-v24.0.0.tar.gz"));
        for (const auto& kept_file : users_files()) EXPECT_TRUE(fs::exists(root / kept_file)) << kept_file;
        const auto all = tc.sink.log_lines();
        const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.starts_with(c.starts) && l.ends_with(c.ends);
        })) << c.starts;
        EXPECT_NE(std::find(lines.begin(), lines.end(), "⚠️ 有 1 项未能清理，请查看上面的提示"), lines.end());
        // The deployment stays where it is found.
        const auto remembered = record();
        ASSERT_TRUE(remembered && remembered->text());
        EXPECT_EQ(*remembered->text(), root.string());
        write_text(machine.home / ".openclaw/openclaw.json",
                   R"({"gateway":{"port":18789,"auth":{"mode":"token","token":"0123abcd"}}})");
    }
}

// The user's own folders that carry the tree's names, there before the install: their OpenClaw
// folder (notes, a plugin's sources) and their Node.js folder of the very version (a global tool
// in it). The install writes into them and records only what it created there; the removal takes
// that and leaves the rest.
TEST_P(UsersLookalikes, FoldersOfTheUsersThatTheInstallWroteIntoSurvive) {
    const std::vector<std::string> theirs = {"tools/openclaw/NOTES.md", "tools/openclaw/plugins/mine/index.ts",
                                             "tools/" + kTop + "/bin/mytool",
                                             "tools/" + kTop + "/lib/node_modules/mytool/index.js"};
    for (const auto& file : theirs) write_text(root / file, "mine");
    deploy();
    const auto recorded = read_back(root);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->tools, (std::vector<std::string>{kTop + "/bin/node", "openclaw/package",
                                                         "openclaw/.vantrix-install-incomplete"}));
    EXPECT_EQ(recorded->node, kTop);

    ASSERT_TRUE(call("cleanup_openclaw").has_value());
    EXPECT_FALSE(fs::exists(tools / kTop / "bin/node"));
    EXPECT_FALSE(fs::exists(tools / "openclaw/package"));
    // The global link npm made in their Node.js folder went with npm's own uninstall.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tools / kTop / "lib/node_modules/openclaw")));
    for (const auto& file : theirs) EXPECT_EQ(platform::read_file(root / file).value_or(""), "mine") << file;
    for (const auto& kept : users_files()) EXPECT_TRUE(fs::exists(root / kept)) << kept;
    const auto all = tc.sink.log_lines();
    const auto removal = std::find(all.begin(), all.end(), "   开始清理旧的 OpenClaw 环境");
    ASSERT_NE(removal, all.end());
    EXPECT_EQ(std::find_if(removal, all.end(), [](const std::string& l) { return l.starts_with("⚠️"); }), all.end())
        << ::testing::PrintToString(std::vector<std::string>(removal, all.end()));
}

// The chosen folder and its tools folder are acted in only when they are plain folders of the
// user's that nobody else may write into; otherwise nothing there goes, and the log says why.
TEST_F(ChosenRootTest, AnUnsafeRootOrToolsFolderIsRefused) {
    deploy();
    const fs::path elsewhere = machine.root / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> make, undo;
        fs::path named;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"root is a link",
         [&] {
             fs::rename(root, elsewhere);
             fs::create_directory_symlink(elsewhere, root);
         },
         [&] {
             fs::remove(root);
             fs::rename(elsewhere, root);
         },
         root, "是链接"},
        {"tools is a link",
         [&] {
             fs::rename(tools, elsewhere);
             fs::create_directory_symlink(elsewhere, tools);
         },
         [&] {
             fs::remove(tools);
             fs::rename(elsewhere, tools);
         },
         tools, "是链接"},
        {"root of another account", [&] { ASSERT_EQ(::chown(root.c_str(), 1600, 1600), 0); },
         [&] { ASSERT_EQ(::chown(root.c_str(), ::geteuid(), ::getegid()), 0); }, root, "不属于当前用户"},
        {"tools of another account", [&] { ASSERT_EQ(::chown(tools.c_str(), 1600, 1600), 0); },
         [&] { ASSERT_EQ(::chown(tools.c_str(), ::geteuid(), ::getegid()), 0); }, tools, "不属于当前用户"},
        {"root writable by another account's group",
         [&] {
             ASSERT_EQ(::chown(root.c_str(), ::geteuid(), 1600), 0);
             fs::permissions(root, fs::perms::group_write, fs::perm_options::add);
         },
         [&] {
             fs::permissions(root, fs::perms::group_write, fs::perm_options::remove);
             ASSERT_EQ(::chown(root.c_str(), ::geteuid(), ::getegid()), 0);
         },
         root, "可被其他用户写入"},
        {"tools writable by others", [&] { fs::permissions(tools, fs::perms::others_write, fs::perm_options::add); },
         [&] { fs::permissions(tools, fs::perms::others_write, fs::perm_options::remove); }, tools, "可被其他用户写入"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const std::size_t before = tc.sink.log_lines().size();
        ASSERT_TRUE(call("cleanup_openclaw").has_value());
        const auto all = tc.sink.log_lines();
        const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        const std::string said = "⚠️ " + c.named.string() + " " + c.why + "，未删除其中的任何内容";
        EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << ::testing::PrintToString(lines);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "⚠️ 有 1 项未能清理，请查看上面的提示"), lines.end());
        c.undo();
        EXPECT_TRUE(fs::exists(tools / kTop / "bin/node"));
        EXPECT_TRUE(fs::exists(tools / "openclaw/package/openclaw.mjs"));
        EXPECT_TRUE(fs::exists(root / "downloads/node-v24.0.0.tar.gz"));
        EXPECT_TRUE(read_back(root));
        write_text(machine.home / ".openclaw/openclaw.json",
                   R"({"gateway":{"port":18789,"auth":{"mode":"token","token":"0123abcd"}}})");
    }
    // Once it is safe again, the removal takes what it recorded.
    ASSERT_TRUE(call("cleanup_openclaw").has_value());
    EXPECT_FALSE(fs::exists(tools / kTop));
    EXPECT_FALSE(fs::exists(tools / "openclaw"));
}

// Under a umask of 002 the user's folders are writable by the user's own private group (the
// primary group, no other member listed), which lets no one else in: the removal goes on.
TEST_F(ChosenRootTest, FoldersWritableByTheUsersOwnGroupAreRemoved) {
    deploy();
    fs::permissions(root, fs::perms::group_write, fs::perm_options::add);
    fs::permissions(tools, fs::perms::group_write, fs::perm_options::add);
    ASSERT_TRUE(call("cleanup_openclaw").has_value());
    EXPECT_FALSE(fs::exists(tools / kTop));
    EXPECT_FALSE(fs::exists(tools / "openclaw"));
}

// Another account that may write into the chosen folder swaps a folder for a link to the user's
// own files while the removal runs. The removal works below the handles it opened, never through
// a path: the link goes, or leads nowhere, and nothing outside the chosen folder is touched.
TEST_F(ChosenRootTest, AFolderSwappedForALinkDuringTheRemovalLeadsNowhere) {
    const fs::path precious = machine.home / "precious";
    struct Case {
        const char* name;
        fs::path when;  // the folder whose emptying the swap waits for
        std::function<void()> swap;
    };
    const fs::path moved = machine.root / "moved";
    const std::vector<Case> cases = {
        {"tools, while the Node.js folder goes", tools / kTop,
         [&] {
             fs::rename(tools, moved);
             fs::create_directory_symlink(precious, tools);
         }},
        {"the package folder, while OpenClaw's folder goes", tools / "openclaw",
         [&] {
             fs::rename(tools / "openclaw/package", moved);
             fs::create_directory_symlink(precious / "openclaw", tools / "openclaw/package");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(moved);
        if (fs::is_symlink(tools)) fs::remove(tools);
        write_text(precious / "openclaw/NOTES.md", "precious");
        write_text(precious / kTop / "bin/node", "precious");
        write_text(precious / "openclaw/package/openclaw.mjs", "precious");
        deploy();
        bool swapped = false;
        platform::set_removal_step_hook_for_tests([&](const fs::path& opened) {
            if (swapped || opened != c.when) return;
            swapped = true;
            c.swap();
        });
        const auto r = call("cleanup_openclaw");
        platform::set_removal_step_hook_for_tests({});
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(swapped);
        EXPECT_EQ(platform::read_file(precious / "openclaw/NOTES.md").value_or(""), "precious");
        EXPECT_EQ(platform::read_file(precious / kTop / "bin/node").value_or(""), "precious");
        EXPECT_EQ(platform::read_file(precious / "openclaw/package/openclaw.mjs").value_or(""), "precious");
        write_text(machine.home / ".openclaw/openclaw.json",
                   R"({"gateway":{"port":18789,"auth":{"mode":"token","token":"0123abcd"}}})");
    }
}

// A process that is gone by the time the removal ends it (a service manager ended it meanwhile)
// is no failure; one that is still there and cannot be ended is.
// A Node.js archive of many files whose data does not pack down, so that unpacking it takes a
// while and stops half-way when its data stops coming.
std::vector<E> many_files_archive(int files) {
    std::vector<E> entries = {E::folder(kTop + "/"), E::file(kTop + "/bin/node", "#!/bin/sh\necho v24\n", 0755)};
    std::mt19937 random(7);
    for (int i = 0; i < files; ++i) {
        std::string data(2048, '\0');
        for (auto& c : data) c = static_cast<char>(random());
        entries.push_back(E::file(fmt::format("{}/lib/node_modules/npm/f{}.js", kTop, i), std::move(data)));
    }
    return entries;
}

// The install of the Node.js archive the parent case names, run as its own process so that the
// parent can kill it half-way.
// Disabled: it runs only as the child of the case above, never on its own.
TEST(InstallChild, DISABLED_InstallsTheNamedNodeArchive) {
    const char* archive = std::getenv("VANTRIX_TEST_NODE_ARCHIVE");
    const char* dir = std::getenv("VANTRIX_TEST_NODE_DIR");
    if (!archive || !dir) GTEST_SKIP() << "started by AnUnpackingKilledHalfWayIsRecordedAndRemoved";
    TestContext tc;
    (void)call_command(tc.ctx, "silent_install_node", {{"archivePath", archive}, {"installDir", dir}},
                       std::chrono::seconds(120));
}

// The install killed (SIGKILL) while it unpacks leaves a record of the folder it made; the retry
// unpacks into that folder, and the removal then takes all of it.
TEST_F(ChosenRootTest, AnUnpackingKilledHalfWayIsRecordedAndRemoved) {
    const fs::path whole = machine.root / "node-whole.tar.gz";
    constexpr int kFiles = 20000;
    write_tar_gz(whole, many_files_archive(kFiles));
    const fs::path archive = root / "downloads" / "node-v24.0.0.tar.gz";
    fs::copy_file(whole, archive);

    platform::Command child = test::case_child("InstallChild.DISABLED_InstallsTheNamedNodeArchive");
    child.set_env("VANTRIX_TEST_NODE_ARCHIVE", archive.string());
    child.set_env("VANTRIX_TEST_NODE_DIR", tools.string());
    const auto pid = platform::make_system_process_runner()->start_detached(child);
    ASSERT_TRUE(pid.has_value()) << pid.error();
    struct Ender {
        std::uint32_t pid;
        ~Ender() {
            if (!platform::process_has_ended(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    } ender{*pid};
    // Killed as soon as the unpacking has written its first file into the folder it made.
    const fs::path modules = tools / kTop / "lib/node_modules/npm";
    for (int i = 0; i < 60000 && !fs::exists(modules / "f0.js"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    for (int i = 0; i < 1000 && !platform::process_has_ended(*pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(platform::process_has_ended(*pid));
    ASSERT_TRUE(fs::exists(modules / "f0.js")) << "the install never unpacked";
    ASSERT_FALSE(fs::exists(modules / fmt::format("f{}.js", kFiles - 1))) << "the install ended before it was killed";
    const auto killed = read_back(root);
    ASSERT_TRUE(killed);
    EXPECT_NE(std::find(killed->tools.begin(), killed->tools.end(), kTop), killed->tools.end());

    // The retry, from the whole archive, into what the killed install left.
    const auto retried =
        call("silent_install_node", {{"archivePath", archive.string()}, {"installDir", tools.string()}});
    ASSERT_TRUE(retried.has_value()) << retried.error();
    EXPECT_EQ((*retried)["success"], true) << retried->dump();
    ASSERT_TRUE(call("cleanup_openclaw").has_value());
    EXPECT_FALSE(fs::exists(tools / kTop));
    EXPECT_EQ(platform::read_file(tools / "backup.sh").value_or(""), "mine");
}

// An unpacking into a folder that was there before records every entry it created there, however
// many; the removal takes them and leaves the rest. When the record cannot be written, the install
// fails, saying so.
TEST_F(ChosenRootTest, EverythingCreatedInAFolderThatWasThereIsRecorded) {
    write_text(tools / kTop / "MY-NOTES.md", "mine");
    fs::create_directories(tools / kTop / "lib/node_modules/npm");
    const fs::path archive = root / "downloads" / "node-v24.0.0.tar.gz";
    write_tar_gz(archive, many_files_archive(1500));
    const auto r = call("silent_install_node", {{"archivePath", archive.string()}, {"installDir", tools.string()}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["success"], true) << r->dump();
    const auto recorded = read_back(root);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->tools.size(), 1501u);  // bin, and each file in the folder that was there
    ASSERT_TRUE(call("cleanup_openclaw").has_value());
    EXPECT_FALSE(fs::exists(tools / kTop / "bin"));
    EXPECT_FALSE(fs::exists(tools / kTop / "lib/node_modules/npm/f0.js"));
    EXPECT_FALSE(fs::exists(tools / kTop / "lib/node_modules/npm/f1499.js"));
    EXPECT_EQ(platform::read_file(tools / kTop / "MY-NOTES.md").value_or(""), "mine");

    // A record that cannot be written fails the install.
    write_tar_gz(archive, many_files_archive(1));
    fs::remove(core::install_record_file());
    fs::create_directories(core::install_record_file() / "in-the-way");
    const auto failed =
        call("silent_install_node", {{"archivePath", archive.string()}, {"installDir", tools.string()}});
    ASSERT_TRUE(failed.has_value()) << failed.error();
    EXPECT_EQ((*failed)["success"], false);
    EXPECT_TRUE((*failed)["error"].get<std::string>().starts_with("无法记录安装内容 " + root.string() + ": "))
        << failed->dump();
}

TEST_F(ChosenRootTest, AProcessGoneBeforeItIsEndedIsNoFailure) {
    deploy();
    const auto worker = [&](std::uint32_t pid) {
        return platform::ProcessDetails{
            pid, node_dir / "node", {"node", (tools / "openclaw/package/dist/worker.js").string()}, "/", 1, pid, pid};
    };
    table->listed = {worker(4201), worker(4202)};
    table->refuse = {4201, 4202};
    table->details[4202] = worker(4202);  // only this one is still there
    ASSERT_TRUE(call("cleanup_openclaw").has_value());
    const auto lines = tc.sink.log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "⚠️ 无法终止 OpenClaw node 进程 (PID 4202)"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "⚠️ 无法终止 OpenClaw node 进程 (PID 4201)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "⚠️ 有 1 项未能清理，请查看上面的提示"), lines.end())
        << ::testing::PrintToString(lines);
}

// The wizard hands the node this answers to the OpenClaw install, and the search for node takes
// the recorded one: never a Node.js folder of the user's that lies beside it.
TEST_P(UsersLookalikes, TheNodeIsTheOneThisArchiveUnpacked) {
    // Several folders of the user's, so that the first one listed is almost surely one of theirs.
    for (int i = 0; i < 12; ++i) {
        const fs::path node = tools / fmt::format("node-v1{}.0.0-linux-x64", i) / "bin/node";
        write_text(node, "#!/bin/sh\n");
        fs::permissions(node, fs::perms::owner_all);
    }
    deploy();
    const auto answered = tc.sink.log_lines();
    EXPECT_NE(std::find(answered.begin(), answered.end(), "Node.js 安装完成: " + (node_dir / "node").string()),
              answered.end());
    EXPECT_EQ(core::find_portable_node_dir(), node_dir);
    EXPECT_EQ(core::locate_openclaw()->node, node_dir / "node");
}

INSTANTIATE_TEST_SUITE_P(ChosenFolder, UsersLookalikes, ::testing::Values("chosen", "home"));

TEST(InstallRecordFile, PathsAreSoundStepsAndTheFileIsBounded) {
    MachineEnv machine;
    const fs::path root = machine.root / "apps";
    ASSERT_TRUE(core::add_to_install_record(root, {{"node-v24", "openclaw"}, {"a.tar.gz"}, std::nullopt}));
    // Again with one path repeated, one inside a recorded folder, and paths that are no sound
    // steps: those are left out. Archive names stay single steps.
    ASSERT_TRUE(core::add_to_install_record(
        root, {{"openclaw", "openclaw/package", "..", ".", "", "a/../b", "a//b", "/abs", "node-v26/bin/node"},
               {"a.tar.gz", "sub/b.zip"},
               "node-v26"}));
    EXPECT_EQ(read_back(root),
              (core::InstallRecord{{"node-v24", "openclaw", "node-v26/bin/node"}, {"a.tar.gz"}, "node-v26"}));
    // A folder recorded later takes the place of what was recorded inside it.
    ASSERT_TRUE(core::add_to_install_record(root, {{"node-v26"}, {}, std::nullopt}));
    EXPECT_EQ(read_back(root), (core::InstallRecord{{"node-v24", "openclaw", "node-v26"}, {"a.tar.gz"}, "node-v26"}));
    EXPECT_EQ(read_back(root.string() + "/"), read_back(root));
    EXPECT_EQ(read_back(machine.root / "other"), std::nullopt);
    EXPECT_EQ(fs::status(core::install_record_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A name written in by hand that is no sound path spoils only itself.
    write_text(core::install_record_file(),
               R"({"roots": {")" + root.string() + R"(": {"created": ["../..", "node-v24", 7], "downloads": []}}})");
    EXPECT_EQ(read_back(root), (core::InstallRecord{{"node-v24"}, {}, std::nullopt}));
    // A file beyond the bound is no record of this program's.
    write_text(core::install_record_file(), std::string(core::kMaxInstallRecordFileBytes + 1, ' '));
    EXPECT_FALSE(core::read_install_record(root).has_value());
    // An addition over an unreadable file starts it afresh.
    ASSERT_TRUE(core::add_to_install_record(root, {{"openclaw"}, {}, std::nullopt}));
    EXPECT_EQ(read_back(root), (core::InstallRecord{{"openclaw"}, {}, std::nullopt}));
    core::forget_install_record(root);
    EXPECT_EQ(read_back(root), std::nullopt);

    EXPECT_EQ(core::download_name_in(root, root / "downloads/x.zip"), "x.zip");
    EXPECT_EQ(core::download_name_in(root, root / "downloads/sub/x.zip"), std::nullopt);
    EXPECT_EQ(core::download_name_in(root, root / "x.zip"), std::nullopt);
    EXPECT_EQ(core::download_name_in(root, "downloads/x.zip"), std::nullopt);
}

// The record's path rules, case by case: names that begin with another recorded name are other
// paths, a path inside a recorded one is covered by it (in either order), and the bounds on
// steps, path length and name length hold exactly at the limit.
TEST(InstallRecordFile, PathRulesCaseByCase) {
    MachineEnv machine;
    const fs::path root = machine.root / "apps";
    const std::string name255(255, 'n');
    std::string path1024;
    while (path1024.size() + 101 <= 1024) path1024 += std::string(100, 'p') + "/";
    path1024 += std::string(1024 - path1024.size(), 'q');
    ASSERT_EQ(path1024.size(), 1024u);
    std::string steps16 = "s";
    for (int i = 1; i < 16; ++i) steps16 += "/s";
    struct Case {
        const char* name;
        std::vector<std::string> added;
        std::vector<std::string> kept;
    } cases[] = {
        {"a name that begins with another", {"openclaw", "openclaw2"}, {"openclaw", "openclaw2"}},
        {"a name that another begins with", {"openclaw2", "openclaw"}, {"openclaw2", "openclaw"}},
        {"a step that begins with another", {"a/b", "a/bc"}, {"a/b", "a/bc"}},
        {"a path inside one recorded before", {"openclaw", "openclaw/package"}, {"openclaw"}},
        {"a path inside one recorded after", {"openclaw/package", "openclaw"}, {"openclaw"}},
        {"16 steps", {steps16}, {steps16}},
        {"17 steps", {steps16 + "/s"}, {}},
        {"1024 bytes", {path1024}, {path1024}},
        {"1025 bytes", {path1024 + "q"}, {}},
        {"a name of 255 bytes", {name255}, {name255}},
        {"a name of 256 bytes", {name255 + "n"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::forget_install_record(root);
        for (const auto& path : c.added) ASSERT_TRUE(core::add_to_install_record(root, {{path}, {}, std::nullopt}));
        const auto read = core::read_install_record(root);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read ? (*read)->tools : std::vector<std::string>{}, c.kept);
    }
}

// What an unpacking wrote into a package folder of the user's that was there before is recorded
// and removed; the user's own file there stays.
TEST_F(ChosenRootTest, WhatTheUnpackingWroteIntoAPackageFolderThatWasThereGoes) {
    write_text(tools / "openclaw/package/MY-PLUGIN.md", "mine");
    deploy();
    const auto recorded = read_back(root);
    ASSERT_TRUE(recorded);
    for (const char* path : {"openclaw/package/openclaw.mjs", "openclaw/package/package.json"})
        EXPECT_NE(std::find(recorded->tools.begin(), recorded->tools.end(), path), recorded->tools.end()) << path;
    ASSERT_TRUE(call("cleanup_openclaw").has_value());
    EXPECT_FALSE(fs::exists(tools / "openclaw/package/openclaw.mjs"));
    EXPECT_FALSE(fs::exists(tools / "openclaw/package/package.json"));
    EXPECT_EQ(platform::read_file(tools / "openclaw/package/MY-PLUGIN.md").value_or(""), "mine");
}

// The folders on a recorded path's way go when the removal leaves them empty, up to the chosen
// root itself; one that holds something of the user's stays, with it.
TEST_F(ChosenRootTest, FoldersLeftEmptyOnARecordedPathsWayGoUpToTheRoot) {
    fs::remove_all(root);
    deploy();
    write_text(tools / "x/y/z/made", "by the install");
    write_text(tools / "k/l/made", "by the install");
    write_text(tools / "k/theirs.txt", "mine");
    ASSERT_TRUE(core::add_to_install_record(root, {{"x/y/z", "k/l"}, {}, std::nullopt}));
    ASSERT_TRUE(call("cleanup_openclaw").has_value());
    EXPECT_FALSE(fs::exists(tools / "k/l"));
    EXPECT_EQ(platform::read_file(tools / "k/theirs.txt").value_or(""), "mine");
    EXPECT_FALSE(fs::exists(tools / "x"));
    // Only the user's file keeps the folders above it.
    fs::remove_all(tools / "k");
    deploy();
    write_text(tools / "x/y/z/made", "by the install");
    ASSERT_TRUE(core::add_to_install_record(root, {{"x/y/z"}, {}, std::nullopt}));
    ASSERT_TRUE(call("cleanup_openclaw").has_value());
    EXPECT_FALSE(fs::exists(root));
}

// A record written before the installs told created folders from folders they wrote into names
// its top folders under "tools". It is still read: "openclaw", recorded before the unpacking
// whether or not it was there, stands for what the OpenClaw install creates in it; the others
// stand for themselves. The next addition writes it in the present shape.
TEST(InstallRecordFile, ARecordOfTheEarlierShapeIsRead) {
    MachineEnv machine;
    const fs::path root = machine.root / "apps";
    write_text(
        core::install_record_file(),
        R"({"roots": {")" + root.string() + R"(": {"tools": ["node-v24", "openclaw"], "downloads": ["a.tar.gz"]}}})");
    const core::InstallRecord old{
        {"node-v24", "openclaw/package", "openclaw/.vantrix-install-incomplete"}, {"a.tar.gz"}, std::nullopt};
    EXPECT_EQ(read_back(root), old);
    ASSERT_TRUE(core::add_to_install_record(root, {{}, {"b.tar.gz"}, std::nullopt}));
    EXPECT_EQ(read_back(root), (core::InstallRecord{old.tools, {"a.tar.gz", "b.tar.gz"}, std::nullopt}));
    const auto text = platform::read_file(core::install_record_file()).value_or("");
    EXPECT_NE(text.find("\"created\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"tools\""), std::string::npos) << text;
}

TEST(InstallRootRecord, OnlyASoundRecordCounts) {
    MachineEnv machine;
    const fs::path good = machine.root / "good";
    write_text(good / "tools/openclaw/package/openclaw.mjs", "//");
    const fs::path node_only = machine.root / "node-only";
    write_text(node_only / "tools" / kTop / "bin/node", "");
    const fs::path no_tree = machine.root / "empty";
    write_text(no_tree / "tools/readme", "");
    const fs::path linked = machine.root / "linked";
    fs::create_directories(linked);
    fs::create_directory_symlink(good / "tools", linked / "tools");
    write_text(machine.root / "file", "");

    struct Case {
        const char* name;
        RegValue value;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"package tree", RegValue::sz(good.string()), good},
        {"trailing slash", RegValue::sz(good.string() + "/"), good},
        {"portable node only", RegValue::sz(node_only.string()), node_only},
        {"relative", RegValue::sz("good"), std::nullopt},
        {"dot-dot step", RegValue::sz((no_tree / ".." / "good").string()), std::nullopt},
        {"file-system root", RegValue::sz("/"), std::nullopt},
        {"missing folder", RegValue::sz((machine.root / "gone").string()), std::nullopt},
        {"no install tree", RegValue::sz(no_tree.string()), std::nullopt},
        {"tools is a link", RegValue::sz(linked.string()), std::nullopt},
        {"a file", RegValue::sz((machine.root / "file").string()), std::nullopt},
        {"too long", RegValue::sz("/" + std::string(5000, 'a')), std::nullopt},
        {"empty", RegValue::sz(""), std::nullopt},
        {"not text", RegValue::dword(1), std::nullopt},
    };
    EXPECT_FALSE(core::remembered_install_root());
    for (const auto& c : cases) {
        ASSERT_TRUE(platform::write_reg_value(Hive::current_user, kKey, kValue, c.value)) << c.name;
        EXPECT_EQ(core::remembered_install_root(), c.expected) << c.name;
    }
}

TEST(InstallRootRecord, OnlyTheWizardsFolderShapesAreTaken) {
    struct Case {
        const char* dir;
        std::optional<fs::path> node, openclaw;
    };
    const Case cases[] = {
        {"/data/apps/tools", fs::path("/data/apps"), std::nullopt},
        {"/data/apps/tools/", fs::path("/data/apps"), std::nullopt},
        {"/data/apps/tools/openclaw", std::nullopt, fs::path("/data/apps")},
        {"/tools", std::nullopt, std::nullopt},
        {"/tools/openclaw", std::nullopt, std::nullopt},
        {"data/apps/tools", std::nullopt, std::nullopt},
        {"/data/../tools", std::nullopt, std::nullopt},
        {"/data/apps/bin", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::root_of_node_install_dir(c.dir), c.node) << c.dir;
        EXPECT_EQ(core::root_of_openclaw_install_dir(c.dir), c.openclaw) << c.dir;
    }
}

// A home folder is a path of bytes: one whose name is not UTF-8 is still where the deployment
// lies, and the removal acts there. Without a home folder it cannot act, and says so.
TEST(HomeBytes, ANonUtf8HomeIsStillTheHome) {
    MachineEnv machine;
    ScopedEnv env;
    const fs::path home = machine.root / "h\xff\xfe";
    env.set("HOME", home.string());
    const fs::path node_dir = make_portable_node(home);
    make_package_entry(home);
    write_text(home / ".openclaw/openclaw.json", R"({"gateway":{"auth":{"token":"0123abcd"}}})");
    TestContext tc;
    tc.platform.listeners = std::make_shared<ListedProcesses>();
    const fs::path fakebin = machine.root / "fakebin";
    write_text(fakebin / "systemctl", "#!/bin/sh\nexit 0\n");
    fs::permissions(fakebin / "systemctl", fs::perms::owner_all);
    env.set("PATH", fakebin.string() + ":/usr/bin:/bin");

    EXPECT_EQ(core::find_portable_node_dir(), node_dir);
    EXPECT_EQ(call_command(tc.ctx, "is_openclaw_deployed").value(), true);
    // The page cannot carry these bytes as text: it is told so instead of a path that names
    // another folder.
    EXPECT_EQ(call_command(tc.ctx, "get_home_dir").error(), "无法获取用户主目录: 路径不是有效的 UTF-8 文本: " +
                                                                (machine.root / "h\xEF\xBF\xBD\xEF\xBF\xBD").string());

    const auto r = call_command(tc.ctx, "cleanup_openclaw", Json::object(), std::chrono::seconds(60));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(fs::exists(home / "bhvopenclaw"));
    EXPECT_FALSE(fs::exists(home / ".openclaw"));
    EXPECT_EQ(call_command(tc.ctx, "is_openclaw_deployed").value(), false);

    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative")}) {
        TestContext other;
        other.platform.listeners = std::make_shared<ListedProcesses>();
        value ? env.set("HOME", *value) : env.unset("HOME");
        const auto none = call_command(other.ctx, "cleanup_openclaw", Json::object(), std::chrono::seconds(60));
        ASSERT_FALSE(none.has_value());
        EXPECT_EQ(none.error(), "无法确定用户主目录（HOME 未设置或不是绝对路径），未清理旧的 OpenClaw 部署");
    }
}

}  // namespace
}  // namespace vantrix::test
