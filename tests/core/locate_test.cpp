/*
 * Tests for how the deployment finds its pieces on a machine: the home folder from HOME or
 * USERPROFILE, a portable node folder under the tools folder, the PATH handed to children, node on
 * PATH, the OpenClaw entry script, and the gateway port from the config file. Each test builds its
 * own test::MachineEnv and changes its env, working folder and files under its home and root, so
 * no two tests share state.
 */
#include "deployment/locate.hpp"
#include "deployment/home.hpp"
#include "deployment/install_tree.hpp"
#include "support/machine_env.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace vantrix;
namespace fs = std::filesystem;

namespace {

// One row of the home rule: an unset optional in home or profile means that variable is unset, and
// an unset expected means no home folder is known.
struct HomeCase {
    const char* name;
    std::optional<std::string> home, profile;
    std::optional<fs::path> expected;
};

// A home folder is a path of bytes: a HOME that is not UTF-8 text is still the home folder.
TEST(HomeRule, HomeThenUserprofileWhenSet) {
    // HOME wins whenever it is set, even when empty: the empty row gives an empty path rather than
    // falling through to USERPROFILE.
    const HomeCase cases[] = {
        {"both set: HOME", "/home/a", "C:\\Users\\b", fs::path("/home/a")},
        {"only USERPROFILE", std::nullopt, "C:\\Users\\b", fs::path("C:\\Users\\b")},
        {"HOME empty counts", "", "C:\\Users\\b", fs::path("")},
        {"HOME not UTF-8", "/home/\xff", "C:\\Users\\b", fs::path("/home/\xff")},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        // Both variables are set or unset in every case, so no value left over from the runner or
        // from an earlier row decides the result.
        c.home ? env.set("HOME", *c.home) : env.unset("HOME");
        c.profile ? env.set("USERPROFILE", *c.profile) : env.unset("USERPROFILE");
        EXPECT_EQ(core::home_dir(), c.expected) << c.name;
        // home_dir_or_empty maps "no home" to an empty path, so the "neither" row and the "HOME
        // empty" row agree here although home_dir tells them apart.
        EXPECT_EQ(core::home_dir_or_empty(), c.expected.value_or(fs::path())) << c.name;
    }
}

TEST(FindPortableNode, TheFirstNodeFolderWithBinNodeIsAnsweredAsItsBinFolder) {
    test::MachineEnv m;
    const auto tools = core::tree::tools_dir(m.home);
    EXPECT_FALSE(core::find_portable_node_dir());  // no tree at all
    // Nothing that qualifies: a file named node-..., a capital N, a folder without bin/node,
    // and a Windows-layout folder (node.exe at its top).
    test::write_text(tools / "node-file", "not a folder");
    // The prefix is matched with its case, so "Node-v1" is skipped even though it holds bin/node.
    test::write_text(tools / "Node-v1" / "bin" / "node", "");
    fs::create_directories(tools / "node-empty" / "bin");
    test::write_text(tools / "node-win" / "node.exe", "");
    EXPECT_FALSE(core::find_portable_node_dir());
    // The answer is the qualifying folder's bin folder, not the folder itself.
    const auto bin = test::make_portable_node(m.home, "node-");  // the bare prefix qualifies
    EXPECT_EQ(core::find_portable_node_dir(), bin);
}

TEST(FindPortableNode, OfTwoFoldersTheFirstInListingOrderWins) {
    test::MachineEnv m;
    test::make_portable_node(m.home, "node-v22");
    test::make_portable_node(m.home, "node-v24");
    // The expected folder is taken from the same directory listing rather than from the names,
    // since listing order is not sorted and v22 need not come first.
    std::optional<fs::path> first;
    for (const auto& e : fs::directory_iterator(core::tree::tools_dir(m.home)))
        if (!first) first = e.path() / "bin";
    EXPECT_EQ(core::find_portable_node_dir(), first);
}

TEST(FindPortableNode, WithoutAHomeFolderNothingIsFound) {
    test::MachineEnv m;
    test::make_portable_node(m.home);
    m.env.unset("HOME");
    // With HOME unset and USERPROFILE not yet pointing at m.home, the tools folder under m.home is
    // out of reach.
    EXPECT_FALSE(core::find_portable_node_dir());
    m.env.set("USERPROFILE", m.home.string());  // USERPROFILE serves when HOME is unset
    EXPECT_TRUE(core::find_portable_node_dir());
}

TEST(PathWithNodeDir, TheNodeFolderGoesFirst) {
    test::MachineEnv m;
    m.env.set("PATH", "/usr/bin:/bin");
    // Without a portable node the PATH value is passed through unchanged, empty included.
    EXPECT_EQ(core::path_with_node_dir(), "/usr/bin:/bin");
    m.env.set("PATH", "");
    EXPECT_EQ(core::path_with_node_dir(), "");
    const auto bin = test::make_portable_node(m.home);
    // Unset and empty PATH both give the node folder alone, not a trailing ":" that would add the
    // working folder.
    EXPECT_EQ(core::path_with_node_dir(), bin.string());  // no empty entry for the working folder
    m.env.set("PATH", "/usr/bin:/bin");
    // Otherwise the node folder is joined in front with ":", e.g. bin + ":/usr/bin:/bin".
    EXPECT_EQ(core::path_with_node_dir(), bin.string() + ":/usr/bin:/bin");
    m.env.unset("PATH");
    EXPECT_EQ(core::path_with_node_dir(), bin.string());
}

TEST(FindNodeOnPath, EntriesAreTakenAsTheyAreAndAnEmptyOneIsTheWorkingFolder) {
    test::MachineEnv m;
    const auto a = m.root / "a", b = m.root / "b", cwd = m.root / "cwd";
    fs::create_directories(a);
    fs::create_directories(b);
    test::write_text(cwd / "node", "");
    const test::ScopedWorkingDir in_cwd(cwd);
    // The "::" makes an empty middle entry; the first lookup finds node only there, and answers
    // the relative "node" rather than a path under cwd.
    m.env.set("PATH", a.string() + "::" + b.string());
    EXPECT_EQ(core::find_node_on_path(), fs::path("node"));
    test::write_text(a / "node", "");
    // Once a holds node it is found first, because entries are searched in PATH order.
    EXPECT_EQ(core::find_node_on_path(), a / "node");
    m.env.set("PATH", b.string());
    EXPECT_FALSE(core::find_node_on_path());
    m.env.unset("PATH");
    // An unset PATH searches nothing, not even the working folder.
    EXPECT_FALSE(core::find_node_on_path());
}

TEST(LocateOpenClaw, APortableDeploymentIsFoundWithItsPackageCopyFirst) {
    test::MachineEnv m;
    m.env.set("PATH", "/usr/bin:/bin");
    const auto bin = test::make_portable_node(m.home);
    // A node alone is not a deployment: the entry script must exist too.
    EXPECT_FALSE(core::locate_openclaw());  // node but no entry script
    const auto global = test::make_global_entry(bin);
    EXPECT_EQ(global, bin.parent_path() / "lib" / "node_modules" / "openclaw" / "openclaw.mjs");
    auto found = core::locate_openclaw();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->node, bin / "node");
    EXPECT_EQ(found->entry_script, global);
    const auto package = test::make_package_entry(m.home);
    found = core::locate_openclaw();
    ASSERT_TRUE(found);
    // When both exist, the package copy under the home folder is preferred to the global install
    // beside node.
    EXPECT_EQ(found->entry_script, package);
    EXPECT_EQ(package, m.home / "bhvopenclaw" / "tools" / "openclaw" / "package" / "openclaw.mjs");
}

TEST(LocateOpenClaw, NodeComesFromThePathWhenThereIsNoPortableFolder) {
    test::MachineEnv m;
    const auto path_dir = m.root / "usr-bin";
    test::write_text(path_dir / "node", "");
    m.env.set("PATH", path_dir.string());
    test::make_package_entry(m.home);
    auto found = core::locate_openclaw();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->node, path_dir / "node");
    m.env.set("PATH", (m.root / "nothing").string());
    // The package copy alone is not enough: with no node on PATH and no portable folder, nothing
    // is located.
    EXPECT_FALSE(core::locate_openclaw());
}

TEST(LocateOpenClaw, WithoutAHomeFolderThePackageIsLookedForFromTheWorkingFolder) {
    test::MachineEnv m;
    const auto path_dir = m.root / "usr-bin";
    test::write_text(path_dir / "node", "");
    m.env.set("PATH", path_dir.string());
    test::make_package_entry(m.root / "cwd");
    const test::ScopedWorkingDir in_cwd(m.root / "cwd");
    m.env.unset("HOME");
    auto found = core::locate_openclaw();
    ASSERT_TRUE(found);
    // Without HOME the package path is relative to the working folder, and is answered relative as
    // it stands.
    EXPECT_EQ(found->entry_script, fs::path("bhvopenclaw/tools/openclaw/package/openclaw.mjs"));
}

struct PortCase {
    const char* text;
    std::uint16_t expected;
};

// Any content that fails the rule gives back the caller's default, here 18789; 0 and 65535 pass,
// while 65536, fractions, exponents, negative numbers, -0, strings, null, arrays and text that is
// not strict JSON do not.
TEST(ReadGatewayPort, ThePortRuleOverFileContents) {
    const PortCase cases[] = {
        {R"({"gateway":{"port":20000}})", 20000},
        {R"({"gateway":{"port":0}})", 0},
        {R"({"gateway":{"port":65535}})", 65535},
        {" \t\r\n{\"gateway\": {\"port\": 20001}}\n\n", 20001},
        {R"({"gateway":{"port":70000}})", 18789},
        {R"({"gateway":{"port":65536}})", 18789},
        {R"({"gateway":{"port":18790.0}})", 18789},
        {R"({"gateway":{"port":1.879e4}})", 18789},
        {R"({"gateway":{"port":-1}})", 18789},
        {R"({"gateway":{"port":-0}})", 18789},
        {R"({"gateway":{"port":"20000"}})", 18789},
        {R"({"gateway":{"port":null}})", 18789},
        {R"({"gateway":[{"port":20000}]})", 18789},
        {R"([{"gateway":{"port":20000}}])", 18789},
        {R"({"gateway":{}})", 18789},
        {"\xEF\xBB\xBF{\"gateway\":{\"port\":20000}}", 18789},     // byte-order mark
        {R"({"gateway":{"port":20000}} {})", 18789},               // a second value
        {R"({"gateway":{"port":20000}} x)", 18789},                // trailing data
        {"{\"gateway\":{\"port\":20000}} // note", 18789},         // a comment
        {R"({"gateway":{"port":20000,}})", 18789},                 // a trailing comma
        {"{\"gateway\":{\"port\":20000},\"n\":\"\xff\"}", 18789},  // invalid UTF-8
        {"", 18789},
        {"not json", 18789},
    };
    for (const auto& c : cases) {
        // A fresh MachineEnv per row, so each row's file is the only config present.
        test::MachineEnv m;
        test::write_text(core::tree::config_file(m.home), c.text);
        EXPECT_EQ(core::read_gateway_port(18789), c.expected) << c.text;
    }
}

TEST(ReadGatewayPort, NoFileOrNoHomeFolder) {
    test::MachineEnv m;
    EXPECT_EQ(core::read_gateway_port(18789), 18789);
    EXPECT_EQ(core::read_gateway_port(40123), 40123);  // the caller's default, as tests set it
    // Without HOME the file is looked for at .openclaw/openclaw.json under the working folder.
    test::write_text(m.root / "cwd" / ".openclaw" / "openclaw.json", R"({"gateway":{"port":20002}})");
    const test::ScopedWorkingDir in_cwd(m.root / "cwd");
    m.env.unset("HOME");
    EXPECT_EQ(core::read_gateway_port(18789), 20002);
}

}  // namespace
