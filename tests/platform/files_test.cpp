#include "platform/files.hpp"
#include "support/machine_env.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>
#include <set>
#include <string>

using namespace vantrix;
namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string read_all(const fs::path& p) {
    auto text = platform::read_file(p);
    EXPECT_TRUE(text.has_value()) << p;
    return text ? *text : std::string();
}

void age(const fs::path& p, int seconds) {
    const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// The cap is the largest size read: a file of exactly that many bytes is read whole, one byte
// more is refused, whether the size is known up front or only shows while reading.
TEST(Files, ACappedReadTakesExactlyTheCapAndRefusesOneByteMore) {
    test::TempDir dir;
    const std::string text(1000, 'x');
    test::write_text(dir / "f", text);
    const auto exact = platform::read_regular_file(dir / "f", 1000);
    ASSERT_TRUE(exact.has_value()) << exact.error().message;
    EXPECT_EQ(*exact, text);
    const auto over = platform::read_regular_file(dir / "f", 999);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code, EFBIG);
    EXPECT_EQ(over.error().message, "文件过大 (超过 999 字节)");

    // A file of /proc states no size, so only the reading itself can hold the cap.
    const fs::path unsized = "/proc/self/cmdline";
    const auto whole = platform::read_regular_file(unsized, 1 << 20);
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    ASSERT_FALSE(whole->empty());
    const auto at_cap = platform::read_regular_file(unsized, whole->size());
    ASSERT_TRUE(at_cap.has_value()) << at_cap.error().message;
    EXPECT_EQ(*at_cap, *whole);
    const auto under = platform::read_regular_file(unsized, whole->size() - 1);
    ASSERT_FALSE(under.has_value());
    EXPECT_EQ(under.error().code, EFBIG);
}

TEST(Files, AnAtomicWriteKeepsAnExistingModeAndGivesANewFileItsOwn) {
    test::TempDir dir;
    test::write_text(dir / "old", "before");
    ::chmod((dir / "old").c_str(), 0604);
    ASSERT_TRUE(platform::write_file_atomic(dir / "old", "after", 0600).has_value());
    EXPECT_EQ(read_all(dir / "old"), "after");
    EXPECT_EQ(mode_of(dir / "old"), 0604u);

    ASSERT_TRUE(platform::write_file_atomic(dir / "new", "fresh", 0640).has_value());
    EXPECT_EQ(read_all(dir / "new"), "fresh");
    EXPECT_EQ(mode_of(dir / "new"), 0640u);
    // Nothing of the writer's is left beside them.
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"new", "old"}));
}

// A writer ended before its rename leaves its copy, which may hold secrets; the next write
// removes it. Everything else that merely looks like a copy is the user's and stays as it is.
TEST(Files, TheNextWriteRemovesOnlyACopyThatAnEndedWriterLeft) {
    test::TempDir dir;
    const fs::path target = dir / "config.json";
    test::write_text(target, "{\"token\":\"secret\"}");
    ::chmod(target.c_str(), 0600);
    const std::string secret = "{\"token\":\"secret\"}";
    auto file = [&](const std::string& name, mode_t mode, int age_seconds) {
        const fs::path p = dir / name;
        test::write_text(p, secret);
        ::chmod(p.c_str(), mode);
        age(p, age_seconds);
        return p;
    };

    const auto left = file(".config.json.vantrix-a1B2c3", 0600, 60);
    // Kept: the user's files, a copy too young to be known as left, a copy a live writer holds.
    const auto user_file = file("user.txt", 0600, 60);
    struct Kept {
        const char* what;
        std::string name;
    };
    std::vector<Kept> kept = {
        {"the earlier naming", "config.json.tmp-a1B2c3"},
        {"another mode", ".config.json.vantrix-d4E5f6"},
        {"too young", ".config.json.vantrix-g7H8i9"},
        {"held by a writer", ".config.json.vantrix-j1K2l3"},
        {"a second name of a user file", ".config.json.vantrix-m4N5o6"},
        {"a link", ".config.json.vantrix-p7Q8r9"},
        {"a folder", ".config.json.vantrix-s1T2u3"},
        {"seven characters", ".config.json.vantrix-toolong"},
        {"not a letter or digit", ".config.json.vantrix-a1_2c3"},
        {"another file's copy", ".other.json.vantrix-a1B2c3"},
        {"not hidden", "config.json.vantrix-a1B2c3"},
    };
    file(kept[0].name, 0600, 60);
    file(kept[1].name, 0644, 60);
    file(kept[2].name, 0600, 0);
    const auto held = file(kept[3].name, 0600, 60);
    const int held_fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held_fd, 0);
    ASSERT_EQ(::flock(held_fd, LOCK_EX), 0);
    ASSERT_EQ(::link(user_file.c_str(), (dir / kept[4].name).c_str()), 0);
    fs::create_symlink(user_file, dir / kept[5].name);
    age(dir / kept[5].name, 60);
    fs::create_directory(dir / kept[6].name);
    ::chmod((dir / kept[6].name).c_str(), 0700);
    age(dir / kept[6].name, 60);
    for (std::size_t i = 7; i < kept.size(); ++i) file(kept[i].name, 0600, 60);

    const auto written = platform::write_file_atomic(target, "{\"token\":\"new\"}");
    ::close(held_fd);
    ASSERT_TRUE(written.has_value()) << written.error();

    EXPECT_FALSE(fs::exists(left));
    for (const auto& k : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(dir / k.name))) << k.what;
    EXPECT_EQ(read_all(user_file), secret);
    EXPECT_EQ(read_all(target), "{\"token\":\"new\"}");
    EXPECT_EQ(mode_of(target), 0600u);
    std::set<std::string> expected = {"config.json", "user.txt"};
    for (const auto& k : kept) expected.insert(k.name);
    EXPECT_EQ(names_in(dir), expected);
}

}  // namespace
