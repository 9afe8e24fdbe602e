#include "platform/folder_handle.hpp"
#include "platform/files.hpp"
#include "support/machine_env.hpp"

#include <gtest/gtest.h>

#include <cerrno>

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
