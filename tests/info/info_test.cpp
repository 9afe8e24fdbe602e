/*
 * Tests the information commands: home and temp folders, disk listing, opening folders, version
 * helpers, login autostart and system resource figures. Each test builds a `test::MachineEnv`
 * whose home, temp and config folders the commands resolve, plus a `test::TestContext`. Where a
 * test needs control, it first swaps a fake (`FakePaths`, `FakeSystemInfo`, `FakeOpener`) into
 * `tc.platform`, then calls commands by name. Results are checked as the value or the exact error
 * text the page would receive. `RendezvousSystemInfo` lets two sampling calls finish only if they
 * overlap in time.
 */
#include "platform/autostart.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "support/call.hpp"
#include "support/machine_env.hpp"
#include "support/machine_fakes.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <condition_variable>
#include <set>
#include <thread>

using namespace vantrix;
using namespace std::chrono_literals;
using bridge::Json;
namespace fs = std::filesystem;

namespace {

// Runs one command through the same path the page uses and returns its CommandResult; arguments
// default to an empty JSON object, so commands that take none can be called by name alone.
bridge::CommandResult call(test::TestContext& tc, const std::string& name, Json args = Json::object()) {
    return test::call_command(tc.ctx, name, std::move(args));
}

// The home set by MachineEnv wins over USERPROFILE. An empty HOME is answered as an empty string,
// not an error. Only when both variables are unset does the command fail.
TEST(InfoCommands, HomeDirFollowsTheHomeRule) {
    test::MachineEnv m;
    test::TestContext tc;
    m.env.set("USERPROFILE", "C:\\Users\\other");
    EXPECT_EQ(call(tc, "get_home_dir").value(), m.home.string());
    m.env.set("HOME", "");
    EXPECT_EQ(call(tc, "get_home_dir").value(), "");
    // A home the page cannot carry as text is refused, not answered with replaced bytes.
    m.env.set("HOME", "/home/\xff");
    // The 0xFF byte comes back in the message as EF BF BD (U+FFFD), so the error itself stays
    // valid text while the answer is still refused.
    EXPECT_EQ(call(tc, "get_home_dir").error(), "无法获取用户主目录: 路径不是有效的 UTF-8 文本: /home/\xEF\xBF\xBD");
    m.env.unset("HOME");
    m.env.unset("USERPROFILE");
    EXPECT_EQ(call(tc, "get_home_dir").error(), "无法获取用户主目录");
}

// The folder is openclaw-update under the temp root with mode 0700. A second call returns the same
// path, so an already existing folder is not an error.
TEST(InfoCommands, TempDirIsThePrivateUpdateFolder) {
    test::MachineEnv m;
    test::TestContext tc;
    const auto first = call(tc, "get_temp_dir");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (m.tmp / "openclaw-update").string());
    EXPECT_EQ(call(tc, "get_temp_dir").value(), *first);
    struct stat st{};
    ASSERT_EQ(::stat((m.tmp / "openclaw-update").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// TMPDIR naming a regular file makes creation fail, with the OS error appended in parentheses
// after the label. A non-UTF-8 temp path gets a separate label with no OS detail.
TEST(InfoCommands, TempDirFailuresCarryTheirLabels) {
    test::MachineEnv m;
    test::TestContext tc;
    test::write_text(m.root / "a-file", "");
    m.env.set("TMPDIR", (m.root / "a-file").string());
    auto r = call(tc, "get_temp_dir");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("创建临时目录失败: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with("(os error 20)")) << r.error();

    m.env.set("TMPDIR", m.tmp.string());
    // The symlink points at a directory that exists, yet the command still fails rather than
    // following it into another folder.
    fs::create_directory_symlink(m.root, m.tmp / "openclaw-update");
    r = call(tc, "get_temp_dir");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("创建临时目录失败: ")) << r.error();

    auto paths = std::make_shared<test::FakePaths>();
    paths->temp = m.root / "\xff-not-text";
    tc.platform.paths = paths;
    EXPECT_EQ(call(tc, "get_temp_dir").error(), "临时目录路径无效");
}

// free_bytes is taken from each volume's third figure, not its fourth ("/" has 10 and 20 and
// reports 10). The list is sorted by free space, largest first: "/data" with 300 leads. The three
// volumes tied at 10 come out as "/", "/b", "/c". The answer is a JSON string with keys in
// alphabetical order, and an empty volume list gives "[]".
TEST(InfoCommands, DisksAreSortedByFreeSpaceAndWrittenAsText) {
    test::TestContext tc;
    auto sys = std::make_shared<test::FakeSystemInfo>();
    sys->volumes = {{"/", 100, 10, 20}, {"/data", 500, 300, 300}, {"/b", 50, 10, 10}, {"/c", 50, 10, 10}};
    tc.platform.system = sys;
    auto r = call(tc, "get_disk_info");
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->is_string());
    EXPECT_EQ(r->get<std::string>(), R"([{"free_bytes":300,"mount_point":"/data","total_bytes":500},)"
                                     R"({"free_bytes":10,"mount_point":"/","total_bytes":100},)"
                                     R"({"free_bytes":10,"mount_point":"/b","total_bytes":50},)"
                                     R"({"free_bytes":10,"mount_point":"/c","total_bytes":50}])");
    sys->volumes.clear();
    EXPECT_EQ(call(tc, "get_disk_info").value(), "[]");
}

// Runs against the real machine, so it only checks that the text is a parseable list that includes
// "/" and that no disk shows more free than total.
TEST(InfoCommands, DisksOfThisMachineAlwaysListTheRoot) {
    test::TestContext tc;
    const auto text = call(tc, "get_disk_info").value().get<std::string>();
    ASSERT_TRUE(text.starts_with("[{\"free_bytes\":")) << text;
    const auto disks = nlohmann::json::parse(text);
    bool root = false;
    for (const auto& d : disks) {
        root = root || d["mount_point"] == "/";
        EXPECT_LE(d["free_bytes"].get<std::uint64_t>(), d["total_bytes"].get<std::uint64_t>());
    }
    EXPECT_TRUE(root) << text;
}

// Only existence is checked: a missing path fails before the opener is called, while a regular
// file is accepted like a folder. An opener error is returned verbatim, without a label.
TEST(InfoCommands, OpenDirectoryChecksThePathAndHandsItToTheOpener) {
    test::MachineEnv m;
    test::TestContext tc;
    auto opener = std::make_shared<test::FakeOpener>();
    tc.platform.opener = opener;
    const auto missing = (m.root / "no such folder").string();
    EXPECT_EQ(call(tc, "open_directory", {{"path", missing}}).error(), "目录不存在: " + missing);
    EXPECT_TRUE(opener->opened.empty());
    test::write_text(m.root / "file.txt", "");
    EXPECT_EQ(call(tc, "open_directory", {{"path", (m.root / "file.txt").string()}}).value(), nullptr);
    EXPECT_EQ(call(tc, "open_directory", {{"path", m.home.string()}}).value(), nullptr);
    EXPECT_EQ(opener->opened, (std::vector<std::string>{(m.root / "file.txt").string(), m.home.string()}));
    opener->error = "No such file or directory (os error 2)";
    EXPECT_EQ(call(tc, "open_directory", {{"path", m.home.string()}}).error(),
              "No such file or directory (os error 2)");
}

TEST(InfoCommands, OpenDirectoryStartsTheSystemOpenerWithThePathAsOneArgument) {
    test::MachineEnv m;
    test::TestContext tc;
    const auto record = m.root / "opened";
    const auto stub = m.root / "opener.sh";
    // The stub records the argument count and first argument into a .part file and then renames
    // it. The record therefore appears only when complete, and the polling loop below never reads
    // it half written.
    test::write_text(stub, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record.string() + ".part' && mv '" +
                               record.string() + ".part' '" + record.string() + "'\n");
    fs::permissions(stub, fs::perms::owner_all);
    m.env.set("VANTRIX_OPENER", stub.string());
    // The space, semicolon and $(x) would split or expand if passed through a shell. The record
    // "1|" plus the exact path shows they arrive as a single literal argument.
    const auto folder = m.root / "a folder; $(x)";
    fs::create_directories(folder);
    ASSERT_EQ(call(tc, "open_directory", {{"path", folder.string()}}).value(), nullptr);
    // The command returns before the opener has necessarily run, so the test polls for up to 500 ×
    // 10 ms = 5 s.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(platform::read_file(record).value(), "1|" + folder.string());

    // A relative path that looks like an option reaches the opener as a path.
    fs::remove(record);
    fs::create_directories(m.root / "cwd" / "-n");
    const test::ScopedWorkingDir in_cwd(m.root / "cwd");
    ASSERT_EQ(call(tc, "open_directory", {{"path", "-n"}}).value(), nullptr);
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
    // The relative "-n" is handed on as "./-n", so the opener cannot take it for an option.
    EXPECT_EQ(platform::read_file(record).value(), "1|./-n");

    // An opener program that does not exist surfaces as the bare OS error, just as a fake opener's
    // error does.
    m.env.set("VANTRIX_OPENER", (m.root / "no-opener").string());
    EXPECT_EQ(call(tc, "open_directory", {{"path", folder.string()}}).error(),
              "No such file or directory (os error 2)");
}

TEST(InfoCommands, VersionPlatformKeyAndComparison) {
    test::TestContext tc;
    EXPECT_EQ(call(tc, "get_app_version").value(), "1.2.20");
    EXPECT_EQ(call(tc, "get_platform_key").value(), "linux-x64");
    // Parts compare as numbers, not text: 20 > 3 gives 1. A missing part counts as zero, so "1.2"
    // equals "1.2.0".
    EXPECT_EQ(call(tc, "compare_versions", {{"a", "1.2.20"}, {"b", "1.2.3"}}).value(), 1);
    EXPECT_EQ(call(tc, "compare_versions", {{"a", "1.2"}, {"b", "1.2.0"}}).value(), 0);
    EXPECT_EQ(call(tc, "compare_versions", {{"a", "v1.3"}, {"b", "1.0"}}).value(), -1);
}

// Switching off when no entry exists succeeds. The Exec value quotes a program path containing a
// space. Switching on again with another program path rewrites the single entry in place.
TEST(Autostart, OnOffAndOnTwice) {
    test::MachineEnv m;
    test::TestContext tc;
    auto paths = std::make_shared<test::FakePaths>();
    paths->program = fs::path("/opt/Vantrix App/vantrix");
    tc.platform.paths = paths;
    const auto entry = m.config / "autostart" / "vantrix.desktop";

    EXPECT_EQ(call(tc, "get_autostart").value(), false);
    EXPECT_EQ(call(tc, "set_autostart", {{"enabled", false}}).value(), false);
    EXPECT_FALSE(fs::exists(entry));

    EXPECT_EQ(call(tc, "set_autostart", {{"enabled", true}}).value(), true);
    EXPECT_EQ(call(tc, "get_autostart").value(), true);
    const auto text = platform::read_file(entry).value();
    EXPECT_NE(text.find("\nExec=\"/opt/Vantrix App/vantrix\"\n"), std::string::npos) << text;

    paths->program = fs::path("/usr/local/bin/vantrix");
    EXPECT_EQ(call(tc, "set_autostart", {{"enabled", true}}).value(), true);
    const auto again = platform::read_file(entry).value();
    EXPECT_NE(again.find("\nExec=\"/usr/local/bin/vantrix\"\n"), std::string::npos);
    EXPECT_EQ(again.find("/opt/"), std::string::npos);
    // Counting the folder's files shows the rewrite leaves no temporary or old copy beside
    // vantrix.desktop.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(entry.parent_path())) ++files;
    EXPECT_EQ(files, 1u);

    EXPECT_EQ(call(tc, "set_autostart", {{"enabled", false}}).value(), false);
    EXPECT_EQ(call(tc, "get_autostart").value(), false);
    EXPECT_FALSE(fs::exists(entry));
}

TEST(Autostart, TheRealProgramPathIsWritten) {
    test::MachineEnv m;
    test::TestContext tc;
    ASSERT_EQ(call(tc, "set_autostart", {{"enabled", true}}).value(), true);
    const auto text = platform::read_file(m.config / "autostart" / "vantrix.desktop").value();
    EXPECT_NE(text.find("Exec=\"" + platform::program_path().value().string() + "\""), std::string::npos) << text;
}

// An entry reads as on only under [Desktop Entry] with a non-empty Exec, no Hidden=true and no
// X-GNOME-Autostart-enabled=false. An unquoted Exec with arguments still counts, while an Exec
// that is not UTF-8, or an empty file, reads as off.
TEST(Autostart, EntriesThatAreSwitchedOffOrDamagedReadAsOff) {
    test::MachineEnv m;
    test::TestContext tc;
    const auto entry = m.config / "autostart" / "vantrix.desktop";
    struct Case {
        const char* text;
        bool on;
    } cases[] = {
        {"[Desktop Entry]\nExec=\"/x\"\n", true},
        {"[Desktop Entry]\nType=Application\nExec=/x --flag\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=\"/x\"\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=\"/x\"\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=\n", false},
        {"[Other]\nExec=\"/x\"\n", false},
        {"[Desktop Entry]\nExec=\"/\xff\"\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        test::write_text(entry, c.text);
        EXPECT_EQ(call(tc, "get_autostart").value(), c.on) << c.text;
    }
}

// Each stage has its own label: opening the folder (also used when switching off), finding the
// program path, and writing the entry. The write label ends with the OS error in parentheses.
TEST(Autostart, FailuresCarryTheirLabels) {
    test::MachineEnv m;
    test::TestContext tc;
    auto paths = std::make_shared<test::FakePaths>();
    tc.platform.paths = paths;

    test::write_text(m.config / "autostart", "a file where the folder belongs");
    auto r = call(tc, "set_autostart", {{"enabled", true}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("打开注册表失败: ")) << r.error();
    EXPECT_TRUE(call(tc, "set_autostart", {{"enabled", false}}).error().starts_with("打开注册表失败: "));
    fs::remove(m.config / "autostart");

    paths->program = std::unexpected(std::string("No such file or directory (os error 2)"));
    EXPECT_EQ(call(tc, "set_autostart", {{"enabled", true}}).error(),
              "获取程序路径失败: No such file or directory (os error 2)");
    // The folder made in the first step stays; switching off still works.
    EXPECT_TRUE(fs::is_directory(m.config / "autostart"));
    EXPECT_EQ(call(tc, "set_autostart", {{"enabled", false}}).value(), false);

    paths->program = fs::path("/opt/vantrix");
    // A directory at the entry's path lets the folder step succeed, so the failure is reached at
    // the write step.
    fs::create_directories(m.config / "autostart" / "vantrix.desktop");  // a folder in the entry's place
    r = call(tc, "set_autostart", {{"enabled", true}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("写入注册表失败: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(")")) << r.error();
}

// The path is wrapped in double quotes. $, ` and " get two backslashes before them, a backslash
// becomes four and % is doubled. A newline becomes the two characters \n, so a path cannot inject
// a line such as Hidden=true.
TEST(Autostart, ExecQuotingKeepsEveryPathOnOneLine) {
    EXPECT_EQ(platform::desktop_exec_value("/opt/a b/vantrix"), "\"/opt/a b/vantrix\"");
    EXPECT_EQ(platform::desktop_exec_value("/x/$HOME`\"%"), "\"/x/\\\\$HOME\\\\`\\\\\"%%\"");
    EXPECT_EQ(platform::desktop_exec_value("/x\\y"), "\"/x\\\\\\\\y\"");
    EXPECT_EQ(platform::desktop_exec_value("/x\nHidden=true"), "\"/x\\nHidden=true\"");
}

// Processor samples that can only complete when two samplers run at the same time.
class RendezvousSystemInfo : public test::FakeSystemInfo {
public:
    // A thread's first call counts as a "before" sample. It registers, wakes any waiter and waits
    // up to 5 s for a second thread, then returns zeros. A thread's later call returns {50, 100},
    // which against zeros gives 50% usage.
    std::optional<std::vector<platform::CpuTimes>> processor_times() override {
        std::unique_lock lock(m_);
        const bool first = seen_.insert(std::this_thread::get_id()).second;
        if (first) {
            ++arrived_;
            cv_.notify_all();
            // The `|| together_` keeps a true result recorded by the other thread, so a later
            // timeout cannot reset it to false.
            together_ = cv_.wait_for(lock, 5s, [&] { return arrived_ >= 2; }) || together_;
            return std::vector<platform::CpuTimes>{{0, 0}};
        }
        return std::vector<platform::CpuTimes>{{50, 100}};
    }
    bool together() {
        std::lock_guard lock(m_);
        return together_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::set<std::thread::id> seen_;
    // Number of distinct threads that have taken their first sample.
    int arrived_ = 0;
    // Becomes true once any first sample saw two threads present within the wait.
    bool together_ = false;
};

// From zeros, the two processors reach 25 and 75 out of 100 each, giving 50.0. Memory used is 8000
// − 3000 = 5000. Disk used is 1000 − 400 = 600, taken from the volume's fourth figure. The call
// takes at least 200 ms because it waits between its two samples.
TEST(SystemResources, FiguresComeFromTheSampleMemoryAndTheSystemVolume) {
    test::TestContext tc;
    auto sys = std::make_shared<test::FakeSystemInfo>();
    sys->before = std::vector<platform::CpuTimes>{{0, 0}, {0, 0}};
    sys->after = std::vector<platform::CpuTimes>{{25, 100}, {75, 100}};
    sys->mem = platform::MemoryInfo{8000, 3000};
    sys->root = platform::Volume{"/", 1000, 100, 400};
    tc.platform.system = sys;
    const auto start = std::chrono::steady_clock::now();
    auto r = call(tc, "get_system_resources");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"({"cpu_usage":50.0,"memory_used_bytes":5000,"memory_total_bytes":8000,)"
                         R"("disk_used_bytes":600,"disk_total_bytes":1000})");
}

// Unreadable processor and memory figures come back as zero. A volume reporting more available
// than total gives 0 used rather than a wrapped number, while its total of 100 is still reported.
TEST(SystemResources, WhatCannotBeReadIsZero) {
    test::TestContext tc;
    auto sys = std::make_shared<test::FakeSystemInfo>();
    sys->root = platform::Volume{"/", 100, 500, 500};  // more free than total
    tc.platform.system = sys;
    EXPECT_EQ(
        call(tc, "get_system_resources").value().dump(),
        R"({"cpu_usage":0.0,"memory_used_bytes":0,"memory_total_bytes":0,"disk_used_bytes":0,"disk_total_bytes":100})");
}

// Both calls are dispatched before either is awaited. If the commands sampled one after another,
// the rendezvous would time out and together() would stay false; the 50.0 shows the sample still
// completed.
TEST(SystemResources, CallsAtOnceSampleAtOnce) {
    test::TestContext tc;
    auto sys = std::make_shared<RendezvousSystemInfo>();
    tc.platform.system = sys;
    test::CallProbe a, b;
    bridge::handle_call(test::make_call("get_system_resources", Json::object(), a.responder()), tc.ctx);
    bridge::handle_call(test::make_call("get_system_resources", Json::object(), b.responder()), tc.ctx);
    auto ra = a.wait(10s), rb = b.wait(10s);
    ASSERT_TRUE(ra && *ra);
    ASSERT_TRUE(rb && *rb);
    EXPECT_TRUE(sys->together());
    EXPECT_DOUBLE_EQ((**ra)["cpu_usage"].get<double>(), 50.0);
}

// Against the real machine only ranges can be checked: CPU between 0 and 100, non-zero totals and
// used never above total.
TEST(SystemResources, FiguresOfThisMachineAreInRange) {
    test::TestContext tc;
    auto r = call(tc, "get_system_resources");
    ASSERT_TRUE(r);
    const double cpu = (*r)["cpu_usage"].get<double>();
    EXPECT_GE(cpu, 0.0);
    EXPECT_LE(cpu, 100.0);
    EXPECT_GT((*r)["memory_total_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_LE((*r)["memory_used_bytes"].get<std::uint64_t>(), (*r)["memory_total_bytes"].get<std::uint64_t>());
    EXPECT_GT((*r)["disk_total_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_LE((*r)["disk_used_bytes"].get<std::uint64_t>(), (*r)["disk_total_bytes"].get<std::uint64_t>());
}

}  // namespace
