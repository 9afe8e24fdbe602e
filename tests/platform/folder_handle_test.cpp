#include "platform/folder_handle.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/machine_env.hpp"
#include "support/mount_namespace.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

using namespace vantrix;
namespace fs = std::filesystem;

namespace {

// A tree to remove with links in it that lead outside, and a folder its owner may not write or
// list: the links go themselves, what they lead to stays, and the locked folder goes too.
TEST(FolderHandle, RemovesATreeWithoutFollowingItsLinks) {
    test::TempDir tmp;
    const fs::path outside = tmp / "outside";
    test::write_text(outside / "keep.txt", "keep");
    const fs::path tree = tmp / "root/tree";
    test::write_text(tree / "a/b/file", "x");
    fs::create_directory_symlink(outside, tree / "a/to-folder");
    fs::create_symlink(outside / "keep.txt", tree / "to-file");
    test::write_text(tree / "locked/inner/file", "x");
    fs::permissions(tree / "locked/inner", fs::perms::none);
    fs::permissions(tree / "locked", fs::perms::owner_read | fs::perms::owner_exec);

    auto root = platform::FolderHandle::open(tmp / "root");
    ASSERT_TRUE(root.has_value()) << root.error().message;
    EXPECT_GT(root->child_size("tree"), 0u);
    ASSERT_TRUE(root->remove_child("tree").has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(platform::read_file(outside / "keep.txt").value_or(""), "keep");
    // Nothing there is no failure.
    EXPECT_TRUE(root->remove_child("tree").has_value());
}

// Opening refuses a link at the step it opens, and names that are no single step.
TEST(FolderHandle, RefusesLinksAndNamesOfMoreThanOneStep) {
    test::TempDir tmp;
    fs::create_directories(tmp / "real/sub");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    const auto through = platform::FolderHandle::open(tmp / "link");
    ASSERT_FALSE(through.has_value());
    EXPECT_EQ(through.error().code, ELOOP);
    EXPECT_TRUE(platform::FolderHandle::open(tmp / "link", platform::LastLink::follow).has_value());

    auto top = platform::FolderHandle::open(tmp.path());
    ASSERT_TRUE(top.has_value());
    const auto child = top->open_child("link");
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().code, ELOOP);
    for (const char* bad : {"real/sub", "..", ".", ""}) {
        EXPECT_EQ(top->open_child(bad).error().code, EINVAL) << bad;
        EXPECT_EQ(top->remove_child(bad).error().code, EINVAL) << bad;
    }
    EXPECT_TRUE(fs::exists(tmp / "real/sub"));
    // Removing a link to a folder takes the link alone.
    ASSERT_TRUE(top->remove_child("link").has_value());
    EXPECT_TRUE(fs::exists(tmp / "real/sub"));
    EXPECT_FALSE(top->remove_child_if_empty("real"));
    fs::remove(tmp / "real/sub");
    EXPECT_TRUE(top->remove_child_if_empty("real"));
}

}  // namespace

namespace {

constexpr uid_t kNobody = 65534;

bool in_namespace(const char* flag) { return std::getenv(flag) != nullptr; }

void mount_or_fail(const char* source, const fs::path& target, const char* type, unsigned long flags) {
    ASSERT_EQ(::mount(source, target.c_str(), type, flags, nullptr), 0) << std::strerror(errno) << " " << target;
}

// Folders their owner may not write (r-x) or even list (---), removed by an ordinary user, who
// has no override of the folders' bits: the removal gives the owner's bits back first. The case
// runs the removal in a child that has dropped to an unprivileged account.
TEST(FolderHandle, AnOrdinaryUserRemovesFoldersItsOwnerCannotWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another account";
    test::TempDir tmp;
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path root = tmp / "root";
    const fs::path tree = root / "tree";
    test::write_text(tree / "read-only/file", "x");
    test::write_text(tree / "read-only/locked/inner/file", "x");
    test::write_text(tree / "locked/file", "x");
    for (const auto& e : fs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0);
    const auto rx = fs::perms::owner_read | fs::perms::owner_exec;
    fs::permissions(tree / "read-only/locked/inner", fs::perms::none);
    fs::permissions(tree / "read-only/locked", rx);
    fs::permissions(tree / "read-only", rx);
    fs::permissions(tree / "locked", fs::perms::none);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        auto opened = platform::FolderHandle::open(root);
        if (!opened) ::_exit(3);
        if (!opened->remove_child("tree")) ::_exit(4);
        ::_exit(::access(tree.c_str(), F_OK) != 0 && errno == ENOENT ? 0 : 5);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 3000 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the removal did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not drop, 3: open, 4: removal failed, 5: tree left";
    EXPECT_FALSE(fs::exists(tree));
}

// Another file system mounted inside the tree (a disk, or a bind mount of a folder elsewhere on
// the same one) is not entered: what lies there stays, the rest goes, the failure names it, and
// its bytes are not counted as the tree's.
TEST(FolderHandle, AMountInsideTheTreeIsNotEntered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    test::run_in_mount_namespace("FolderHandleInMountNamespace.DISABLED_AMountInsideTheTreeIsNotEntered",
                                 "VANTRIX_TEST_MOUNTS");
}

// Disabled: it runs only as the child of the case above, never on its own.
TEST(FolderHandleInMountNamespace, DISABLED_AMountInsideTheTreeIsNotEntered) {
    if (!in_namespace("VANTRIX_TEST_MOUNTS")) GTEST_SKIP() << "runs in a mount namespace of its own";
    test::TempDir tmp;
    const fs::path tree = tmp / "root/tree";
    test::write_text(tree / "file", "x");
    fs::create_directories(tree / "disk");
    fs::create_directories(tree / "a/bound");
    const fs::path elsewhere = tmp / "elsewhere";
    test::write_text(elsewhere / "the-users.txt", "mine");
    mount_or_fail("tmpfs", tree / "disk", "tmpfs", 0);
    mount_or_fail(elsewhere.c_str(), tree / "a/bound", nullptr, MS_BIND);
    test::write_text(tree / "disk/big", std::string(1 << 20, 'x'));

    auto root = platform::FolderHandle::open(tmp / "root");
    ASSERT_TRUE(root.has_value());
    EXPECT_LT(root->child_size("tree"), 1u << 20);
    const auto removed = root->remove_child("tree");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().code, EXDEV);
    EXPECT_NE(removed.error().message.find("是挂载在其中的另一个文件系统"), std::string::npos)
        << removed.error().message;
    EXPECT_TRUE(fs::exists(tree / "disk/big"));
    EXPECT_EQ(platform::read_file(elsewhere / "the-users.txt").value_or(""), "mine");
    EXPECT_FALSE(fs::exists(tree / "file"));
    ::umount2((tree / "disk").c_str(), MNT_DETACH);
    ::umount2((tree / "a/bound").c_str(), MNT_DETACH);
}

// A folder writable by the user's primary group is the user's alone only while that group lists
// no other member: the group file is replaced, in a mount namespace of the case's own, by copies
// that list the user, nobody, or another account.
TEST(FolderHandle, AGroupWritableFolderIsOthersWhenTheGroupHasAnotherMember) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    test::run_in_mount_namespace(
        "FolderHandleInMountNamespace.DISABLED_AGroupWritableFolderIsOthersWhenTheGroupHasAnotherMember",
        "VANTRIX_TEST_GROUPS");
}

// Disabled: it runs only as the child of the case above, never on its own.
TEST(FolderHandleInMountNamespace, DISABLED_AGroupWritableFolderIsOthersWhenTheGroupHasAnotherMember) {
    if (!in_namespace("VANTRIX_TEST_GROUPS")) GTEST_SKIP() << "runs in a mount namespace of its own";
    test::TempDir tmp;
    const fs::path folder = tmp / "chosen";
    fs::create_directories(folder);
    fs::permissions(folder,
                    fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
    struct group* own = ::getgrgid(::getegid());
    struct passwd* user = ::getpwuid(::geteuid());
    ASSERT_TRUE(own && user);
    const std::string group_name = own->gr_name, user_name = user->pw_name;
    const std::string real = platform::read_file("/etc/group").value_or("");
    struct Case {
        std::string members;
        bool others;
    } cases[] = {{"", false}, {user_name, false}, {user_name + ",daemon", true}, {"daemon", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        std::string text;
        std::istringstream in(real);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(group_name + ":")) line = line.substr(0, line.rfind(':') + 1) + c.members;
            text += line + "\n";
        }
        const fs::path copy = tmp / "group";
        test::write_text(copy, text);
        ::umount2("/etc/group", MNT_DETACH);
        mount_or_fail(copy.c_str(), "/etc/group", nullptr, MS_BIND);
        const auto opened = platform::FolderHandle::open(folder);
        ASSERT_TRUE(opened.has_value());
        const auto info = opened->info();
        ASSERT_TRUE(info.has_value());
        EXPECT_TRUE(info->owned);
        EXPECT_EQ(info->writable_by_others, c.others);
    }
    ::umount2("/etc/group", MNT_DETACH);
}

}  // namespace
