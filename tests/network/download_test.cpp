#include "base/digest.hpp"
#include "base/http_download.hpp"
#include "commands/network.hpp"
#include "platform/files.hpp"
#include "support/call.hpp"
#include "support/machine_env.hpp"
#include "support/network_test_server.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

using namespace vantrix;
using namespace std::chrono_literals;
using bridge::Json;
namespace network = commands::network;
namespace http = core::http;

namespace {

std::string read_bytes(const std::filesystem::path& p) { return platform::read_file(p).value(); }

const std::string kPayload = "archive bytes: " + std::string(5000, 'z');

// /file: whole payload with length; /slow: payload in 10 pieces 40 ms apart, with or without
// a length; /cut: half the announced length, then close; /head-cut: a status line (and a
// header), then close; /stall: head then silence.
void serve_files(test::ScriptedConnection& c) {
    const std::string& t = c.request().target;
    if (t == "/file") {
        c.respond(200, kPayload);
    } else if (t == "/slow" || t == "/slow-nolength") {
        const std::string length = t == "/slow" ? fmt::format("Content-Length: {}\r\n", kPayload.size()) : "";
        c.send(fmt::format("HTTP/1.1 200 OK\r\n{}Connection: close\r\n\r\n", length));
        const std::size_t piece = kPayload.size() / 10;
        for (std::size_t i = 0; i < 10; ++i) {
            c.send(kPayload.substr(i * piece, i == 9 ? std::string::npos : piece));
            c.pause(40ms);
        }
    } else if (t == "/cut") {
        c.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", kPayload.size()));
        c.send(kPayload.substr(0, kPayload.size() / 2));
    } else if (t == "/head-cut") {
        c.send("HTTP/1.1 200 OK\r\n");
    } else if (t == "/head-cut-header") {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\n");
    } else if (t == "/stall") {
        c.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\nabc", kPayload.size()));
        c.pause(30s);
    } else if (t == "/trickle" || t == "/thin") {
        // 200 bytes every 50 ms (4 KB/s) for 12 s, or 10 bytes every 100 ms (100 B/s) for 3 s.
        const bool thin = t == "/thin";
        const std::size_t piece = thin ? 10 : 200;
        const std::size_t pieces = thin ? 30 : 240;
        c.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", piece * pieces));
        for (std::size_t i = 0; i < pieces; ++i)
            if (!c.send(std::string(piece, 't')) || !c.pause(thin ? 100ms : 50ms)) return;
    } else if (t == "/sparse") {
        // 70 bytes every 100 ms (700 B/s) for 6 s.
        c.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", 70 * 60));
        for (int i = 0; i < 60; ++i)
            if (!c.send(std::string(70, 'p')) || !c.pause(100ms)) return;
    } else if (t == "/stall-after") {
        c.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", 100 * 1024));
        c.send(std::string(10 * 1024, 's'));
        c.pause(30s);
    } else if (t == "/silent") {
        c.pause(30s);
    } else if (t == "/304") {
        c.send("HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n");
    } else {
        c.respond(404, "no");
    }
}

struct Progress {
    std::uint32_t step;
    double percent;
    double speed;
};

std::vector<Progress> progress_events(const test::RecordingSink& sink) {
    std::vector<Progress> out;
    for (const auto& e : sink.events()) {
        if (e.name != bridge::kProgressEvent) continue;
        const auto j = Json::parse(e.payload);
        EXPECT_EQ(j.begin().key(), "step");
        out.push_back(
            {j.at("step").get<std::uint32_t>(), j.at("percent").get<double>(), j.at("speed_kbps").get<double>()});
    }
    return out;
}

class DownloadToFile : public ::testing::Test {
protected:
    test::ScriptedServer server{serve_files};
    test::TempDir dir;
    test::TestContext t;

    bridge::CommandResult download(const std::string& path, const std::string& dest, Json sha = nullptr, int step = 2) {
        return test::call_command(t.ctx, "download_to_file",
                                  Json{{"url", server.url(path)}, {"destPath", dest}, {"sha256", sha}, {"step", step}});
    }
};

TEST_F(DownloadToFile, WritesTheFileChecksAnUpperCaseDigestAndLogsThreeLines) {
    const std::string dest = (dir / "downloads/nested/node.tar.gz").string();
    auto r = download("/file", dest, core::sha256_hex(kPayload));
    ASSERT_TRUE(r.has_value()) << r.error();
    std::string upper = core::sha256_hex(kPayload);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    r = download("/file", dest, upper);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(bridge::to_json_text(*r), fmt::format(R"({{"success":true,"path":"{}","verified":true}})", dest));
    EXPECT_EQ(read_bytes(dest), kPayload);
    const auto lines = t.sink.log_lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], fmt::format("开始下载: {}", server.url("/file")));
    EXPECT_EQ(lines[4], "SHA256 校验通过 ✅");
    EXPECT_EQ(lines[5].rfind(fmt::format("文件已保存: {} (0.0 MB, 平均 ", dest), 0), 0u) << lines[5];
    EXPECT_TRUE(lines[5].ends_with(" MB/s)"));
    EXPECT_EQ(server.requests()[0].header("Accept"), "*/*");
    EXPECT_EQ(server.requests()[0].header("Range"), std::nullopt);
    EXPECT_TRUE(progress_events(t.sink).empty());  // all of it within 100 ms
}

TEST_F(DownloadToFile, WithoutDigestNoCheckLine) {
    auto r = test::call_command(t.ctx, "download_to_file",
                                Json{{"url", server.url("/file")}, {"destPath", (dir / "a").string()}, {"step", 2}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->at("verified"), true);
    EXPECT_EQ(t.sink.log_lines().size(), 2u);
}

TEST_F(DownloadToFile, DigestMismatchDeletesTheFile) {
    const std::string dest = (dir / "pkg.tgz").string();
    const std::string actual = core::sha256_hex(kPayload);
    for (const std::string& expected : {std::string(), actual + " ", std::string(64, '0')}) {
        auto r = download("/file", dest, expected);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), fmt::format("SHA256 校验失败 ❌ 期望: {} 实际: {}", expected, actual));
        EXPECT_FALSE(std::filesystem::exists(dest));
    }
    EXPECT_EQ(t.sink.log_lines()[1], fmt::format("SHA256 校验失败 ❌ 期望:  实际: {}", actual));
}

TEST_F(DownloadToFile, ProgressIsThrottledAndCarriesTheStep) {
    for (const char* path : {"/slow", "/slow-nolength"}) {
        test::TestContext local;
        const auto start = std::chrono::steady_clock::now();
        auto r = test::call_command(local.ctx, "download_to_file",
                                    Json{{"url", server.url(path)},
                                         {"destPath", (dir / "slow.bin").string()},
                                         {"sha256", nullptr},
                                         {"step", 7}});
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(r.has_value()) << r.error();
        const auto events = progress_events(local.sink);
        ASSERT_FALSE(events.empty()) << path;
        EXPECT_LE(events.size(), static_cast<std::size_t>(elapsed / 100ms) + 1) << path;
        double last = 0;
        for (const auto& e : events) {
            EXPECT_EQ(e.step, 7u);
            EXPECT_GT(e.speed, 0);
            if (std::string(path) == "/slow") {
                EXPECT_GT(e.percent, last);
                EXPECT_LE(e.percent, 100.0);
                last = e.percent;
            } else {
                EXPECT_EQ(e.percent, 0.0);
            }
        }
        EXPECT_EQ(read_bytes(dir / "slow.bin"), kPayload);
    }
}

TEST_F(DownloadToFile, StatusFailuresLeaveAnExistingFileAlone) {
    const auto dest = dir / "keep.bin";
    test::write_text(dest, "old");
    for (const auto& [path, text] :
         {std::pair{"/missing", "HTTP 错误: 404 Not Found"}, std::pair{"/304", "HTTP 错误: 304 Not Modified"}}) {
        auto r = download(path, dest.string());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), text);
        EXPECT_EQ(read_bytes(dest), "old");
    }
}

TEST_F(DownloadToFile, TransferFailuresPassTheirCauseOn) {
    const std::string dead = fmt::format("http://127.0.0.1:{}/x", test::unused_loopback_port());
    auto refused = test::call_command(t.ctx, "download_to_file",
                                      Json{{"url", dead}, {"destPath", (dir / "r").string()}, {"step", 2}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().rfind(fmt::format("连接失败: error sending request for url ({})", dead), 0), 0u)
        << refused.error();
    EXPECT_FALSE(std::filesystem::exists(dir / "r"));

    // A connection lost half-way leaves the partial file; the next call starts from byte 0.
    const auto partial = dir / "partial.bin";
    auto cut = download("/cut", partial.string());
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().rfind("request or response body error for url (", 0), 0u) << cut.error();
    EXPECT_EQ(read_bytes(partial), kPayload.substr(0, kPayload.size() / 2));
    ASSERT_TRUE(download("/file", partial.string()).has_value());
    EXPECT_EQ(read_bytes(partial), kPayload);

    // A folder at the destination: the system's text, bare.
    auto folder = download("/file", dir.path().string());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
    // A parent that is a file.
    auto parent = download("/file", (partial / "x").string());
    ASSERT_FALSE(parent.has_value());
    EXPECT_TRUE(parent.error().ends_with("(os error 17)") || parent.error().ends_with("(os error 20)"))
        << parent.error();
}

// A server that closes the connection inside the response head: a failure with a cause of its
// own (the HTTP library calls it a whole answer with "No error"), and no file.
TEST_F(DownloadToFile, AConnectionClosedInsideTheHeadIsAFailureSaidInWords) {
    const auto dest = dir / "head.bin";
    for (const char* path : {"/head-cut", "/head-cut-header"}) {
        auto r = download(path, dest.string());
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_EQ(r.error(), fmt::format("连接失败: error sending request for url ({}): the server closed the "
                                         "connection before the end of the response head",
                                         server.url(path)));
        EXPECT_FALSE(std::filesystem::exists(dest)) << path;
    }
}

// What stands at the path is replaced by the download; nothing is written through it, and a
// named pipe does not hold the call up.
TEST_F(DownloadToFile, ALinkOrAPipeAtThePathIsReplacedNeverWrittenThrough) {
    const auto outside = dir / "outside.txt";
    test::write_text(outside, "keep me");
    const auto link = dir / "link.bin";
    std::filesystem::create_symlink(outside, link);
    const auto dangling = dir / "dangling.bin";
    std::filesystem::create_symlink(dir / "nowhere" / "new.txt", dangling);
    const auto pipe = dir / "pipe.bin";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const auto& dest : {link, dangling, pipe}) {
        auto r = download("/file", dest.string(), core::sha256_hex(kPayload));
        ASSERT_TRUE(r.has_value()) << dest << ": " << r.error();
        EXPECT_FALSE(std::filesystem::is_symlink(dest)) << dest;
        EXPECT_TRUE(std::filesystem::is_regular_file(dest)) << dest;
        EXPECT_EQ(read_bytes(dest.string()), kPayload) << dest;
    }
    EXPECT_EQ(read_bytes(outside.string()), "keep me");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST_F(DownloadToFile, TheTotalTimeOutCoversTheBody) {
    network::FileDownload request{server.url("/stall"), (dir / "stall.bin").string(), std::nullopt, 2};
    auto profile = network::download_profile();
    // Long enough for the head and the first bytes to come on a busy machine, far shorter than
    // the server's silence.
    profile.total_timeout = 3s;
    auto r = network::download_file(t.sink, request, profile);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("Operation timed out"), std::string::npos) << r.error();
    EXPECT_EQ(read_bytes(dir / "stall.bin"), "abc");
}

// The commands' own bounds scaled down sixty times: the stall window of 60 s becomes 1 s, and
// a transfer of 11 s stands for one of 11 minutes.
struct StalledDownload : DownloadToFile {
    static http::ClientConfig profile() {
        auto p = network::download_profile();
        p.stall->window /= 60;
        p.total_timeout /= 60;
        return p;
    }
    std::expected<bridge::DownloadResult, std::string> fetch(const std::string& path,
                                                             const std::filesystem::path& dest) {
        return network::download_file(t.sink, {server.url(path), dest.string(), std::nullopt, 2}, profile());
    }
};

TEST_F(StalledDownload, ABodyThatKeepsComingIsNeverCutOff) {
    // Three stall windows long, at four times the least rate. The window is scaled down less
    // than the other bounds (4 s for 60 s): a thread of the server or of the client may wait
    // up to 3 s for a processor of a busy machine before the window would see too little.
    auto profile = StalledDownload::profile();
    profile.stall->window = 4s;
    const auto dest = dir / "trickle.bin";
    auto r = network::download_file(t.sink, {server.url("/trickle"), dest.string(), std::nullopt, 2}, profile);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(read_bytes(dest), std::string(240 * 200, 't'));
}

TEST_F(StalledDownload, AStallEndsTheCallWithItsOwnText) {
    struct Case {
        const char* path;
        std::optional<std::string> kept;  // the partial file; nothing when none is created
    } cases[] = {
        {"/stall-after", std::string(10 * 1024, 's')},  // some bytes, then silence
        {"/thin", std::nullopt},                        // bytes keep coming, below the least rate
        {"/silent", std::nullopt},                      // a request never answered
    };
    for (const auto& c : cases) {
        const auto dest = dir / (std::string(c.path + 1) + ".bin");
        auto r = fetch(c.path, dest);
        ASSERT_FALSE(r.has_value()) << c.path;
        EXPECT_EQ(r.error(),
                  fmt::format("下载中断: 连续 1 秒收到的数据低于 1 KB/s，下载已停滞 ({})", server.url(c.path)))
            << c.path;
        if (c.kept) {
            EXPECT_EQ(read_bytes(dest), *c.kept) << c.path;
        }
        if (std::string(c.path) == "/silent") {
            EXPECT_FALSE(std::filesystem::exists(dest));  // no head, no file
        }
    }
}

// The least rate holds per second of the window: in a window of 2 s, a body trickling at 700 B/s
// moves 1400 bytes, more than the rate's 1 KB but less than the window's 2 KB, and stalls.
TEST_F(StalledDownload, TheLeastRateCountsForEverySecondOfTheWindow) {
    auto profile = network::download_profile();
    profile.stall->window = 2s;
    const auto dest = dir / "sparse.bin";
    auto r = network::download_file(t.sink, {server.url("/sparse"), dest.string(), std::nullopt, 2}, profile);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              fmt::format("下载中断: 连续 2 秒收到的数据低于 1 KB/s，下载已停滞 ({})", server.url("/sparse")));
}

TEST(DownloadStallText, NamesTheWindowAndTheLeastRate) {
    const std::string url = "http://127.0.0.1:1/a";
    EXPECT_EQ(http::stall_text({60s, 1024}, url), "连续 60 秒收到的数据低于 1 KB/s，下载已停滞 (http://127.0.0.1:1/a)");
    EXPECT_EQ(http::stall_text({1500ms, 100}, url),
              "连续 1.5 秒收到的数据低于 100 B/s，下载已停滞 (http://127.0.0.1:1/a)");
    EXPECT_EQ(http::stall_text({60s, 0}, url), "连续 60 秒没有收到任何数据，下载已停滞 (http://127.0.0.1:1/a)");
}

TEST(DownloadProgress, Arithmetic) {
    struct Case {
        std::uint64_t bytes, expected;
        double elapsed, percent, speed;
    } cases[] = {
        {512, 2048, 0.5, 25.0, 1.0},
        {3000, 2000, 1.0, 150.0, 3000.0 / 1024.0},  // not clamped
        {1024, 0, 2.0, 0.0, 0.5},                   // no announced length
        {1024, 4096, 0.0, 25.0, 0.0},               // no elapsed time yet
    };
    for (const auto& c : cases) {
        const auto p = network::download_progress(3, c.bytes, c.expected, c.elapsed);
        EXPECT_EQ(p.step, 3u);
        EXPECT_DOUBLE_EQ(p.percent, c.percent);
        EXPECT_DOUBLE_EQ(p.speed_kbps, c.speed);
    }
}

}  // namespace
