/*
 * Checks where the platform layer puts its temporary and self-update folders and how it reports
 * the running executable. Each case runs in a MachineEnv whose TMPDIR points at its own m.tmp, so
 * temp_dir and self_update_dir resolve inside it. Cases then change TMPDIR, or plant links, files,
 * modes or a foreign owner where the update folder goes, and check that each is refused or
 * corrected.
 */
#include "platform/paths.hpp"
#include "support/machine_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantrix;

namespace {

// Permission bits, including setuid, setgid and sticky, of p itself; lstat does not follow a link
// to its target.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// An empty TMPDIR is treated like an unset one, and both fall back to /tmp.
TEST(Paths, TempDirIsTmpdirElseSlashTmp) {
    test::MachineEnv m;
    EXPECT_EQ(platform::temp_dir(), m.tmp);
    m.env.set("TMPDIR", "");
    EXPECT_EQ(platform::temp_dir(), "/tmp");
    m.env.unset("TMPDIR");
    EXPECT_EQ(platform::temp_dir(), "/tmp");
}

TEST(Paths, ProgramPathIsTheRunningExecutable) {
    auto p = platform::program_path();
    ASSERT_TRUE(p) << p.error();
    EXPECT_TRUE(p->is_absolute());
    EXPECT_EQ(p->filename(), "platform_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(*p));
}

TEST(Paths, SelfUpdateDirIsCreatedPrivateWithItsParents) {
    test::MachineEnv m;
    m.env.set("TMPDIR", (m.tmp / "deeper" / "still").string());
    auto d = platform::self_update_dir();
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, m.tmp / "deeper" / "still" / "openclaw-update");
    // 0700 leaves the folder to its owner alone. Calling again must answer the same path rather
    // than fail because the folder exists.
    EXPECT_EQ(mode_of(*d), 0700u);
    // Again: the same folder, still fine.
    auto again = platform::self_update_dir();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *d);
}

TEST(Paths, AnOpenSelfUpdateDirOfOursIsNarrowed) {
    test::MachineEnv m;
    std::filesystem::create_directories(m.tmp / "openclaw-update");
    ::chmod((m.tmp / "openclaw-update").c_str(), 0777);
    ASSERT_TRUE(platform::self_update_dir());
    EXPECT_EQ(mode_of(m.tmp / "openclaw-update"), 0700u);
}

// A link in place of the folder is refused with ELOOP (40) and a plain file with ENOTDIR (20).
// Each error text carries the errno as "(os error N)".
TEST(Paths, ALinkOrAFileInPlaceOfTheSelfUpdateDirIsRefused) {
    test::MachineEnv m;
    std::filesystem::create_directories(m.root / "elsewhere");
    std::filesystem::create_directory_symlink(m.root / "elsewhere", m.tmp / "openclaw-update");
    auto d = platform::self_update_dir();
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().find("symbolic link"), std::string::npos) << d.error();
    EXPECT_NE(d.error().find("(os error 40)"), std::string::npos) << d.error();

    std::filesystem::remove(m.tmp / "openclaw-update");
    test::write_text(m.tmp / "openclaw-update", "x");
    d = platform::self_update_dir();
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().find("(os error 20)"), std::string::npos) << d.error();
}

// 65534 serves only as a uid other than the test's. The refusal must leave the folder's 0777 mode
// as it was, unlike a folder of our own, which gets narrowed.
TEST(Paths, ASelfUpdateDirOfAnotherUserIsRefused) {
    test::MachineEnv m;
    const auto dir = m.tmp / "openclaw-update";
    std::filesystem::create_directories(dir);
    // Only a privileged test run can hand a folder to another user.
    if (::chown(dir.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot change the owner here";
    ::chmod(dir.c_str(), 0777);
    auto d = platform::self_update_dir();
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().find("another user"), std::string::npos) << d.error();
    EXPECT_EQ(mode_of(dir), 0777u);
}

}  // namespace
