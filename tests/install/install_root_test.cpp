#include "deployment/install_root.hpp"
#include "deployment/locate.hpp"
#include "platform/registry.hpp"
#include "support/call.hpp"
#include "support/install_archives.hpp"
#include "support/install_fake_npm.hpp"
#include "support/machine_env.hpp"
#include "support/machine_fakes.hpp"
#include "support/test_context.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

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
    ASSERT_TRUE(record());
    EXPECT_EQ(*record()->text(), root.string());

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
    // The gateway of this deployment on its port, a node of it, and a node of the user's own
    // that merely lies in the chosen folder.
    table->by_port[kPort] = {4100};
    table->details[4100] = {4100, node_dir / "node", {"openclaw-gateway"}, tools / "openclaw/package", 1, 4100, 7};
    const platform::ProcessDetails ours{4101, node_dir / "node", {"node", "x.js"}, "/", 1, 4101, 8};
    const platform::ProcessDetails users{4102, root / "app/bin/node", {"node", "server.js"}, root / "app", 1, 4102, 9};
    table->listed = {ours, users};

    ASSERT_TRUE(call("cleanup_openclaw").has_value());
    std::sort(table->terminated.begin(), table->terminated.end());
    EXPECT_EQ(table->terminated, (std::vector<std::uint32_t>{4100, 4101}));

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
    EXPECT_EQ(*core::read_install_record(root).value(),
              (core::InstallRecord{{kTop, "openclaw"}, {"node-v24.0.0.tar.gz", "openclaw-2026.9.6.tar.gz"}}));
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
    std::sort(table->terminated.begin(), table->terminated.end());
    EXPECT_EQ(table->terminated, (std::vector<std::uint32_t>{4101, 4102}));
    EXPECT_FALSE(fs::exists(tools / kTop));
    EXPECT_FALSE(fs::exists(tools / "openclaw"));
    EXPECT_FALSE(fs::exists(root / "downloads/node-v24.0.0.tar.gz"));
    EXPECT_FALSE(fs::exists(root / "downloads/openclaw-2026.9.6.tar.gz"));
    for (const auto& kept : users_files()) EXPECT_TRUE(fs::exists(root / kept)) << kept;
    // The user's global OpenClaw package in their own Node.js folder was not uninstalled.
    const auto lines = tc.sink.log_lines();
    for (const auto& line : lines) EXPECT_EQ(line.find(users_node), std::string::npos) << line;
    EXPECT_FALSE(core::read_install_record(root).value());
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
        {"not JSON", "{\"roots\": {", unreadable, kept},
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
        EXPECT_NE(std::find(lines.begin(), lines.end(), "⚠️ 有 1 项未能清理，请查看上面的提示"),
                  lines.end());
        // The deployment stays where it is found.
        EXPECT_EQ(*record()->text(), root.string());
        write_text(machine.home / ".openclaw/openclaw.json",
                   R"({"gateway":{"port":18789,"auth":{"mode":"token","token":"0123abcd"}}})");
    }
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

TEST(InstallRecordFile, NamesAreOneStepAndTheFileIsBounded) {
    MachineEnv machine;
    const fs::path root = machine.root / "apps";
    ASSERT_TRUE(core::add_to_install_record(root, {{"node-v24", "openclaw"}, {"a.tar.gz"}}));
    // Again with one name repeated and names that are no single step: those are left out.
    ASSERT_TRUE(core::add_to_install_record(root, {{"openclaw", "..", ".", "", "a/b", "node-v26"}, {"a.tar.gz"}}));
    EXPECT_EQ(*core::read_install_record(root).value(),
              (core::InstallRecord{{"node-v24", "openclaw", "node-v26"}, {"a.tar.gz"}}));
    EXPECT_EQ(*core::read_install_record(root.string() + "/").value(), *core::read_install_record(root).value());
    EXPECT_FALSE(core::read_install_record(machine.root / "other").value());
    EXPECT_EQ(fs::status(core::install_record_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A name written in by hand that is no single step spoils only itself.
    write_text(core::install_record_file(),
               R"({"roots": {")" + root.string() + R"(": {"tools": ["../..", "node-v24", 7], "downloads": []}}})");
    EXPECT_EQ(*core::read_install_record(root).value(), (core::InstallRecord{{"node-v24"}, {}}));
    // A file beyond the bound is no record of this program's.
    write_text(core::install_record_file(), std::string(core::kMaxInstallRecordFileBytes + 1, ' '));
    EXPECT_FALSE(core::read_install_record(root).has_value());
    // An addition over an unreadable file starts it afresh.
    ASSERT_TRUE(core::add_to_install_record(root, {{"openclaw"}, {}}));
    EXPECT_EQ(*core::read_install_record(root).value(), (core::InstallRecord{{"openclaw"}, {}}));
    core::forget_install_record(root);
    EXPECT_FALSE(core::read_install_record(root).value());

    EXPECT_EQ(core::download_name_in(root, root / "downloads/x.zip"), "x.zip");
    EXPECT_EQ(core::download_name_in(root, root / "downloads/sub/x.zip"), std::nullopt);
    EXPECT_EQ(core::download_name_in(root, root / "x.zip"), std::nullopt);
    EXPECT_EQ(core::download_name_in(root, "downloads/x.zip"), std::nullopt);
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
