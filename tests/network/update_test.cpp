/*
 * Tests downloading, checking and starting an update package. serve_packages gives each path one
 * way of delivering a 20000-byte package: whole, slowly in chunks, without a length, stalling, or
 * cut short. The download tests check the saved file, the progress events sent, the refusal of
 * missing or malformed checksums before any connection, the cleanup after a mismatch, and each
 * error label; update_progress is checked for its integer percent and its speed. The installer
 * tests write shell scripts into the update folder and check which paths start_installer refuses,
 * the argument and file mode it gives, the descriptors the child inherits, and that install_update
 * ends the program with exit code 0.
 */
#include "base/digest.hpp"
#include "commands/upgrade.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "support/call.hpp"
#include "support/machine_env.hpp"
#include "support/network_test_server.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

using namespace vantrix;
using namespace std::chrono_literals;
using bridge::Json;
namespace upgrade = commands::upgrade;

namespace {

// The package every route serves; its SHA-256 is the digest the fixture expects.
const std::string kPackage(20000, 'p');

void serve_packages(test::ScriptedConnection& c) {
    const std::string& t = c.request().target;
    if (t == "/setup.run") {
        c.respond(200, kPackage);
    } else if (t == "/slow") {
        // Five 4000-byte chunks with 60 ms pauses spread 20000 bytes over about 300 ms, enough for
        // several progress events before the last one.
        c.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", kPackage.size()));
        for (int i = 0; i < 5; ++i) {
            c.send(kPackage.substr(i * 4000, 4000));
            c.pause(60ms);
        }
    } else if (t == "/nolength") {
        // No Content-Length: the body ends when the server closes the connection.
        c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        c.send(kPackage);
    } else if (t == "/stall") {
        // Promises 20000 bytes but sends four, then stays silent, so only stall detection can end
        // the download.
        c.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\nsome", kPackage.size()));
        c.pause(30s);
    } else if (t == "/cut") {
        // Sends four of 20000 promised bytes and closes, so the read fails midway.
        c.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\nhalf", kPackage.size()));
    } else {
        c.respond(404, "");
    }
}

// Keeps only the update progress events from the sink and parses each payload as JSON.
std::vector<Json> update_events(const test::RecordingSink& sink) {
    std::vector<Json> out;
    for (const auto& e : sink.events())
        if (e.name == bridge::kUpdateProgressEvent) out.push_back(Json::parse(e.payload));
    return out;
}

// Each test gets its own machine folders, a scripted server and a context whose sink records
// events; digest is the hex SHA-256 of the package.
class DownloadUpdate : public ::testing::Test {
protected:
    test::MachineEnv machine;
    test::ScriptedServer server{serve_packages};
    test::TestContext t;
    const std::string digest = core::sha256_hex(kPackage);

    bridge::CommandResult download(const std::string& path, const std::string& save, const std::string& expected) {
        return test::call_command(t.ctx, "download_update",
                                  Json{{"url", server.url(path)}, {"savePath", save}, {"expectedSha256", expected}});
    }
};

TEST_F(DownloadUpdate, SavesThePackageAndEndsWithAFullEvent) {
    const std::string save = (machine.tmp / "openclaw-update" / "setup.run").string();
    std::string upper = digest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An upper-case expected digest is accepted, and the command answers the save path.
    auto r = download("/slow", save, upper);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, Json(save));
    EXPECT_EQ(platform::read_file(save).value(), kPackage);
    const auto events = update_events(t.sink);
    ASSERT_GE(events.size(), 2u);
    // The last event reports the whole package with speed 0.0; each earlier one has the total from
    // Content-Length, a percent of at most 100 and a positive speed.
    EXPECT_EQ(bridge::to_json_text(events.back()),
              R"({"downloaded":20000,"total":20000,"percent":100,"speed_kbps":0.0})");
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].at("total"), 20000);
        EXPECT_LE(events[i].at("percent").get<int>(), 100);
        EXPECT_GT(events[i].at("speed_kbps").get<double>(), 0);
    }
    // A successful download writes no log lines.
    EXPECT_TRUE(t.sink.log_lines().empty());
}

TEST_F(DownloadUpdate, WithoutALengthTheFinalEventHasTotalZero) {
    auto r = download("/nolength", (machine.tmp / "u.run").string(), digest);
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto events = update_events(t.sink);
    ASSERT_EQ(events.size(), 1u);  // it all arrived within 100 ms
    // Without a length the total stays 0, yet the final event still says 100 percent.
    EXPECT_EQ(bridge::to_json_text(events[0]), R"({"downloaded":20000,"total":0,"percent":100,"speed_kbps":0.0})");
}

TEST_F(DownloadUpdate, RefusesToFetchAnUncheckablePackage) {
    // Empty, too short, 65 characters with a trailing space, and 64 non-hex characters: each is
    // refused, the empty one with its own message.
    for (const std::string& expected : {std::string(), std::string("abc"), digest + " ", std::string(64, 'g')}) {
        auto r = download("/setup.run", (machine.tmp / "x.run").string(), expected);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), expected.empty() ? std::string("更新包缺少 SHA256 校验值，已拒绝下载")
                                              : fmt::format("更新包 SHA256 校验值格式无效: {}", expected));
    }
    // No connection was made, so the checksum is checked before any request.
    EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(DownloadUpdate, MismatchSendsTheFinalEventThenDeletes) {
    const auto save = machine.tmp / "bad.run";
    const std::string wrong(64, 'A');
    // Sixty-four 'A's is well-formed hex but wrong; the error shows the expectation as given and
    // the actual digest.
    auto r = download("/setup.run", save.string(), wrong);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), fmt::format("SHA256 校验失败\n期望: {}\n实际: {}", wrong, digest));
    // The bad file is deleted, yet one final event at 100 percent was sent before the check.
    EXPECT_FALSE(std::filesystem::exists(save));
    ASSERT_EQ(update_events(t.sink).size(), 1u);
    EXPECT_EQ(update_events(t.sink)[0].at("percent"), 100);
}

TEST_F(DownloadUpdate, FailuresCarryTheirLabels) {
    // A regular file where a directory is needed, so creating blocker/sub fails.
    const auto blocker = machine.root / "blocker";
    test::write_text(blocker, "file");
    const std::string dead = fmt::format("http://127.0.0.1:{}/setup.run", test::unused_loopback_port());
    struct Case {
        std::string url;
        std::string save;
        std::string prefix;
    } cases[] = {
        {server.url("/missing"), (machine.tmp / "a").string(), "HTTP 错误: 404 Not Found"},
        {dead, (machine.tmp / "b").string(), fmt::format("连接失败: error sending request for url ({})", dead)},
        {server.url("/cut"), (machine.tmp / "c").string(), "下载中断: request or response body error"},
        {server.url("/setup.run"), (blocker / "sub" / "d").string(), "创建目录失败: "},
        {server.url("/setup.run"), machine.tmp.string(), "创建文件失败: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        auto r = test::call_command(t.ctx, "download_update",
                                    Json{{"url", c.url}, {"savePath", c.save}, {"expectedSha256", digest}});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    }
    EXPECT_EQ(platform::read_file(machine.tmp / "c").value(), "half");  // a partial file stays
}

// The command's own bounds scaled down sixty times: it ends by the stall, not by the total.
TEST_F(DownloadUpdate, AStalledPackageEndsByTheStallWithItsText) {
    // Divides the stall window and the total timeout by sixty; the error text reports the scaled
    // window, 1 second, and ends with the URL.
    auto profile = upgrade::update_profile();
    ASSERT_TRUE(profile.stall.has_value());
    profile.stall->window /= 60;
    profile.total_timeout /= 60;
    const auto save = machine.tmp / "stalled.run";
    auto r = upgrade::download_update_package(t.sink, server.url("/stall"), save.string(), digest, profile);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              fmt::format("下载中断: 连续 1 秒收到的数据低于 1 KB/s，下载已停滞 ({})", server.url("/stall")));
    // The four bytes received before the stall stay on disk.
    EXPECT_EQ(platform::read_file(save).value(), "some");
}

TEST(UpdateProgress, PercentDropsTheFraction) {
    // 2000/3000 gives 66 and 29/100 gives 28, so the fraction is dropped; 150/100 gives 150, so
    // percent is not capped; a total of 0 gives 0 rather than a division by it.
    struct Case {
        std::uint64_t downloaded, total;
        std::uint32_t percent;
    } cases[] = {{2000, 3000, 66}, {29, 100, 28}, {100, 100, 100}, {150, 100, 150}, {5, 0, 0}, {0, 10, 0}};
    for (const auto& c : cases) {
        const auto p = upgrade::update_progress(c.downloaded, c.total, 2.0);
        EXPECT_EQ(p.percent, c.percent) << c.downloaded << "/" << c.total;
        EXPECT_EQ(p.downloaded, c.downloaded);
        EXPECT_EQ(p.total, c.total);
        // Speed is bytes / 1024 / seconds: 2000 bytes in 2 s is about 0.98 KB/s.
        EXPECT_DOUBLE_EQ(p.speed_kbps, static_cast<double>(c.downloaded) / 1024.0 / 2.0);
    }
    // Zero elapsed seconds gives speed 0 instead of a division by zero.
    EXPECT_EQ(upgrade::update_progress(10, 10, 0).speed_kbps, 0.0);
}

// An installer that notes its arguments and exits.
std::filesystem::path write_installer(const std::filesystem::path& dir, const std::filesystem::path& marker) {
    // The script writes its argument list to the marker, so the test sees both that it ran and
    // what it was given.
    const auto path = dir / "setup.run";
    test::write_text(path, fmt::format("#!/bin/sh\nprintf '%s' \"$*\" > '{}'\n", marker.string()));
    return path;
}

TEST(StartInstaller, RunsOnlyARegularFileInsideTheUpdateFolder) {
    test::MachineEnv machine;
    auto runner = platform::make_system_process_runner();
    const auto dir = platform::self_update_dir().value();
    const auto marker = machine.root / "ran";

    // A missing path, a file outside the update folder, a folder inside it, the update folder
    // itself, and a symlink inside that points outside are all refused, and none of them runs.
    EXPECT_EQ(upgrade::start_installer(*runner, (dir / "none.run").string(), dir).error(),
              fmt::format("安装包不存在: {}", (dir / "none.run").string()));
    const auto outside = write_installer(machine.root.path(), marker);
    EXPECT_NE(upgrade::start_installer(*runner, outside.string(), dir).error().find("不在更新目录"), std::string::npos);
    std::filesystem::create_directory(dir / "folder");
    // A folder is no installer, the update folder itself neither.
    for (const auto& folder : {dir / "folder", dir})
        EXPECT_EQ(upgrade::start_installer(*runner, folder.string(), dir).error(),
                  fmt::format("启动安装程序失败: {} 不是普通文件", folder.string()));
    // The link lies in the update folder but its target does not, so the refusal goes by the
    // target.
    std::filesystem::create_symlink(outside, dir / "link.run");
    EXPECT_NE(upgrade::start_installer(*runner, (dir / "link.run").string(), dir).error().find("不在更新目录"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(marker));

    const auto inside = write_installer(dir, marker);
    auto pid = upgrade::start_installer(*runner, inside.string(), dir);
    ASSERT_TRUE(pid.has_value()) << pid.error();
    // Polls for up to 500 × 10 ms = 5 s for the script to write its arguments; the only argument
    // passed is /S.
    for (int i = 0; i < 500 && platform::read_file(marker).value_or("") != "/S"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(platform::read_file(marker).value(), "/S");
    // After starting, the installer has owner read, write and execute and no group or other bits.
    EXPECT_EQ(std::filesystem::status(inside).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST(StartInstaller, TheInstallerGetsNoDescriptorButTheStandardThree) {
    test::MachineEnv machine;
    auto runner = platform::make_system_process_runner();
    const auto dir = platform::self_update_dir().value();
    const auto marker = machine.root / "fds";
    // A descriptor the program holds open without close-on-exec, as a connection may be.
    const int held = ::open(machine.root.path().c_str(), O_RDONLY | O_DIRECTORY);
    // A number below 3 would be a standard stream, so the check needs a descriptor above them.
    ASSERT_GE(held, 3);
    const auto installer = dir / "setup.run";
    // The script reports held if that descriptor number is open in its own /proc fd list, and
    // appends no-std if any of 0, 1 or 2 is missing.
    test::write_text(
        installer,
        fmt::format("#!/bin/sh\nif [ -e /proc/$$/fd/{0} ]; then r=held; else r=clean; fi\n"
                    "[ -e /proc/$$/fd/0 ] && [ -e /proc/$$/fd/1 ] && [ -e /proc/$$/fd/2 ] || r=\"$r no-std\"\n"
                    "printf '%s' \"$r\" > '{1}'\n",
                    held, marker.string()));
    auto pid = upgrade::start_installer(*runner, installer.string(), dir);
    ::close(held);
    ASSERT_TRUE(pid.has_value()) << pid.error();
    for (int i = 0; i < 500 && platform::read_file(marker).value_or("").empty(); ++i) std::this_thread::sleep_for(10ms);
    // clean means the held descriptor did not reach the child and all three standard ones did.
    EXPECT_EQ(platform::read_file(marker).value_or("none"), "clean");
}

TEST(InstallUpdateDeathTest, StartsTheInstallerThenEndsTheProgramWithZero) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must use this test's folders
    test::MachineEnv machine;
    const auto dir = platform::self_update_dir().value();
    const auto marker = machine.root / "ran";
    const auto installer = write_installer(dir, marker);
    // The child prints answered null only if the command answered null within 500 ms; it must then
    // exit with code 0 before its 5 s sleep would end in exit code 3.
    EXPECT_EXIT(
        {
            test::TestContext t;
            const auto start = std::chrono::steady_clock::now();
            auto r = test::call_command(t.ctx, "install_update", Json{{"filePath", installer.string()}});
            if (r && r->is_null() && std::chrono::steady_clock::now() - start < 500ms)
                std::fprintf(stderr, "answered null\n");
            std::this_thread::sleep_for(5s);
            std::fprintf(stderr, "still running\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "answered null");
    // Polls the marker for up to 1000 × 10 ms = 10 s, since the installer the child started may
    // finish after the child has exited.
    for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(platform::read_file(marker).value(), "/S");
}

TEST(InstallUpdate, AMissingPackageKeepsTheProgramRunning) {
    test::MachineEnv machine;
    test::TestContext t;
    // A missing package is an error answer, and the test process carries on, so the program was
    // not ended.
    auto r = test::call_command(t.ctx, "install_update", Json{{"filePath", (machine.tmp / "nope").string()}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), fmt::format("安装包不存在: {}", (machine.tmp / "nope").string()));
}

}  // namespace
