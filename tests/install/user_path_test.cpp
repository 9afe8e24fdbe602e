/*
 * Checks how a folder gets into the user PATH: the Path value under the current user's Environment
 * registry key, the program's own PATH, and the systemd environment.d file written from that
 * value. The fixture gives every test the same program PATH, and store and stored write and read
 * the registry value directly, so each check compares the stored value against an expected one.
 * The cases cover entry matching, appending once, prepending to the program PATH, failures that
 * change nothing, the session file's text, and the ensure_path_env command.
 */
#include "deployment/user_path.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "support/call.hpp"
#include "support/machine_env.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

namespace vantrix::test {
namespace {

namespace fs = std::filesystem;
using bridge::Json;
using platform::Hive;
using platform::RegType;
using platform::RegValue;

class UserPathTest : public ::testing::Test {
protected:
    MachineEnv machine;
    ScopedEnv env;
    TestContext tc;

    // A fixed program PATH lets later checks compare against exact strings, such as
    // "/usr/bin:/bin" surviving a failed call.
    void SetUp() override { env.set("PATH", "/usr/bin:/bin"); }

    void store(const RegValue& v) {
        // ASSERT inside a void helper returns only from the helper; the calling test keeps
        // running.
        ASSERT_TRUE(platform::write_reg_value(Hive::current_user, "Environment", "Path", v).has_value());
    }
    // A read error records a failure and is then returned as no value, so the comparison that
    // follows also fails visibly.
    std::optional<RegValue> stored() {
        auto v = platform::read_reg_value(Hive::current_user, "Environment", "Path");
        EXPECT_TRUE(v.has_value());
        return v ? *v : std::nullopt;
    }
};

TEST_F(UserPathTest, EntryComparison) {
    struct Case {
        std::string entry, folder;
        bool names;
    };
    // Both sides drop surrounding spaces and trailing slashes before comparing, while case still
    // counts and variables are not expanded; an empty entry never matches, and "/" still matches
    // "/".
    const std::vector<Case> cases = {
        {"/opt/node", "/opt/node", true},    {"/opt/node/", "/opt/node", true}, {" /opt/node ", "/opt/node", true},
        {"/opt/node", "/opt/node//", true},  {"/Opt/Node", "/opt/node", false}, {"/opt/node/bin", "/opt/node", false},
        {"$HOME/node", "/root/node", false}, {"", "/opt/node", false},          {"/", "/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(core::entry_names_folder(c.entry, c.folder), c.names) << c.entry;
}

TEST_F(UserPathTest, AppendsOnceAndKeepsTheType) {
    struct Case {
        std::optional<RegValue> before;
        std::string folder;
        bool added;
        RegValue after;
    };
    // Empty entries are dropped before appending ("/a::" becomes "/a:/d/n"), an entry that already
    // names the folder leaves the value byte for byte, and an expand_sz value stays expand_sz.
    const std::vector<Case> cases = {
        {std::nullopt, "/d/n", true, RegValue::sz("/d/n")},
        {RegValue::sz("/a::"), "/d/n", true, RegValue::sz("/a:/d/n")},
        {RegValue::sz("/a:/d/n/"), "/d/n", false, RegValue::sz("/a:/d/n/")},
        {RegValue::sz(" /d/n :"), "/d/n", false, RegValue::sz(" /d/n :")},
        {RegValue::expand_sz("%HOME%/bin"), "/d/n", true, RegValue::expand_sz("%HOME%/bin:/d/n")},
        // A reference whose expansion would name the folder does not count.
        {RegValue::expand_sz("%NODE_DIR%"), "/d/n", true, RegValue::expand_sz("%NODE_DIR%:/d/n")},
    };
    for (const auto& c : cases) {
        // Deleting first keeps each case from seeing the value left by the one before it.
        ASSERT_TRUE(platform::delete_reg_value(Hive::current_user, "Environment", "Path").has_value());
        if (c.before) store(*c.before);
        const auto r = core::add_to_user_path(bridge::log_to(tc.sink), c.folder);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, c.added) << c.folder;
        EXPECT_EQ(stored(), c.after);
    }
    // Each call logs one line, so index 0 comes from the first case (added) and index 2 from the
    // third (already present).
    const auto l = tc.sink.log_lines();
    EXPECT_EQ(l.at(0), "已将 /d/n 写入用户 PATH 设置（" + core::environment_file().string() +
                           "，systemd 用户会话下次登录时读取）✅");
    EXPECT_EQ(l.at(2), "PATH 中已包含 /d/n，无需重复添加");
}

TEST_F(UserPathTest, ProgramPathGetsTheFolderInFrontEntryByEntry) {
    // A longer entry that merely begins with the folder does not count as the folder.
    env.set("PATH", "/d/n/bin:/usr/bin");
    // "/d/n/bin" is not "/d/n", so the folder goes in front of the program PATH.
    ASSERT_TRUE(core::add_to_user_path(bridge::log_to(tc.sink), "/d/n").has_value());
    EXPECT_EQ(platform::get_env("PATH"), "/d/n:/d/n/bin:/usr/bin");

    // Already there: the program's PATH stays, though the user PATH gets it.
    env.set("PATH", "/usr/bin:/e/m");
    ASSERT_TRUE(core::add_to_user_path(bridge::log_to(tc.sink), "/e/m").value());
    EXPECT_EQ(platform::get_env("PATH"), "/usr/bin:/e/m");

    // An entry already in the user PATH changes neither.
    env.set("PATH", "/usr/bin");
    // "/e/m" was stored by the step above, so nothing is added and the result is false.
    ASSERT_FALSE(core::add_to_user_path(bridge::log_to(tc.sink), "/e/m").value());
    EXPECT_EQ(platform::get_env("PATH"), "/usr/bin");
}

TEST_F(UserPathTest, FailuresLeaveEverythingAsItWas) {
    // A DWORD Path cannot be appended to; the write is refused and the stored DWORD stays.
    store(RegValue::dword(7));
    auto r = core::add_to_user_path(bridge::log_to(tc.sink), "/d/n");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("写入注册表 PATH 失败: ")) << r.error();
    EXPECT_EQ(stored(), RegValue::dword(7));

    // Corrupting the hive file makes the key itself fail to open; neither failure logs anything or
    // touches the program PATH.
    write_text(platform::hive_file(Hive::current_user), "{ damaged");
    r = core::add_to_user_path(bridge::log_to(tc.sink), "/d/n");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("打开注册表 HKCU\\Environment 失败: ")) << r.error();
    EXPECT_TRUE(tc.sink.log_lines().empty());
    EXPECT_EQ(platform::get_env("PATH"), "/usr/bin:/bin");
}

TEST_F(UserPathTest, SessionEnvironmentFileFollowsTheValue) {
    const fs::path file = core::environment_file();
    EXPECT_EQ(file, machine.config / "environment.d/60-vantrix-path.conf");
    ASSERT_TRUE(core::add_to_user_path(bridge::log_to(tc.sink), "/opt/my node").has_value());
    EXPECT_EQ(platform::read_file(file).value_or(""),
              "# Written by Vantrix from the user PATH it keeps; changes here are replaced.\n"
              "PATH=${PATH}:/opt/my\\ node\n");

    // For expand_sz, %HOME% becomes ${HOME}, a literal $ is escaped and empty entries go; for sz,
    // %HOME% stays as written; a value of only blank entries yields no text.
    EXPECT_TRUE(core::environment_file_text({"%HOME%/bin::$x", RegType::expand_sz})
                    .ends_with("\nPATH=${PATH}:${HOME}/bin:\\$x\n"));
    EXPECT_TRUE(core::environment_file_text({"%HOME%/bin", RegType::sz}).ends_with("\nPATH=${PATH}:%HOME%/bin\n"));
    EXPECT_EQ(core::environment_file_text({": :", RegType::sz}), "");

    // Emptied: the file goes.
    store(RegValue::sz(""));
    // With an empty stored value there is no text to write, so the file is removed.
    core::announce_environment_change();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(UserPathTest, EnsurePathEnvTakesTheCanonicalFolder) {
    const fs::path real = machine.root / "node-v24" / "bin";
    fs::create_directories(real);
    fs::create_directory_symlink(real, machine.root / "alias");
    // The symlink and the trailing slash both resolve to the canonical folder, which is what gets
    // stored.
    const auto r = call_command(tc.ctx, "ensure_path_env", Json{{"dir", (machine.root / "alias").string() + "/"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, true);
    EXPECT_EQ(stored(), RegValue::sz(fs::canonical(real).string()));
    // The real folder is the same canonical path already stored, so the second call adds nothing.
    EXPECT_EQ(call_command(tc.ctx, "ensure_path_env", Json{{"dir", real.string()}}).value(), false);

    write_text(machine.root / "file", "x");
    // A regular file and a missing path get the same error, which quotes the path as given.
    for (const std::string& dir : {(machine.root / "file").string(), (machine.root / "missing").string()}) {
        const auto bad = call_command(tc.ctx, "ensure_path_env", Json{{"dir", dir}});
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error(), "目录不存在: " + dir);
    }
}

}  // namespace
}  // namespace vantrix::test
