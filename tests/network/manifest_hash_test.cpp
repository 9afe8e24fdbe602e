/*
 * Tests two commands through the command bridge and one library call: fetching a manifest body
 * from a scripted local HTTP server, and comparing a local file's SHA-256 with an expected hex
 * string. serve_manifests answers each request by its target, so each case picks the server's
 * behaviour through the path it asks for. The manifest tests check the exact answer text and the
 * labelled errors for a bad status, a relative URL, a silent head and a stalled body. The hash
 * tests check the answer record for missing, matching and mismatching files, and the errors for a
 * folder, a FIFO and an unreadable file.
 */
#include "base/digest.hpp"
#include "commands/network.hpp"
#include "support/call.hpp"
#include "support/machine_env.hpp"
#include "support/network_test_server.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

using namespace vantrix;
using namespace std::chrono_literals;
using bridge::Json;
namespace network = commands::network;

namespace {

// The manifest route matches by prefix, so a query string still reaches it; every other route
// needs an exact target, and anything unknown gets a 404.
void serve_manifests(test::ScriptedConnection& c) {
    const std::string& t = c.request().target;
    if (t.starts_with("/manifest.json"))
        c.respond(200, R"({"version":"1.2.21","说明":"新版本"})", "Content-Type: application/json\r\n");
    else if (t == "/not-json")
        c.respond(200, "  <html>oops</html>\n");
    else if (t == "/gbk")
        c.respond(200, "\xC4\xE3\xBA\xC3", "Content-Type: text/plain; charset=GBK\r\n");
    else if (t == "/odd")
        c.respond(599, "");
    else if (t == "/stall-head")
        c.pause(30s);
    else if (t == "/stall-body") {
        // Promises 50 bytes but sends only one before going silent, so the head arrives and the
        // failure comes while reading the body.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{");
        c.pause(30s);
    } else
        c.respond(404, "missing");
}

// The command answers the body as a JSON string, whether or not the body is valid JSON, and sends
// no events.
TEST(FetchManifest, AnswersTheBodyUnparsed) {
    test::ScriptedServer server(serve_manifests);
    test::TestContext t;
    const std::pair<const char*, const char*> cases[] = {
        {"/manifest.json?t=1700000000", R"({"version":"1.2.21","说明":"新版本"})"},
        {"/not-json", "  <html>oops</html>\n"},
        {"/gbk", "你好"},
    };
    for (const auto& [path, body] : cases) {
        auto r = test::call_command(t.ctx, "fetch_cdn_manifest", Json{{"url", server.url(path)}});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, Json(body));
    }
    // The query string reaches the server unchanged, and the request carries the browser user
    // agent.
    EXPECT_EQ(server.requests()[0].target, "/manifest.json?t=1700000000");
    EXPECT_EQ(server.requests()[0].header("User-Agent"), std::string(core::http::kBrowserUserAgent));
    EXPECT_TRUE(t.sink.events().empty());
}

TEST(FetchManifest, FailuresCarryTheirLabels) {
    test::ScriptedServer server(serve_manifests);
    test::TestContext t;
    auto missing = test::call_command(t.ctx, "fetch_cdn_manifest", Json{{"url", server.url("/gone")}});
    // A known status gives its reason phrase; 599 has none, so the label carries a placeholder
    // instead.
    EXPECT_EQ(missing.error(), "HTTP 404 Not Found");
    auto odd = test::call_command(t.ctx, "fetch_cdn_manifest", Json{{"url", server.url("/odd")}});
    EXPECT_EQ(odd.error(), "HTTP 599 <unknown status code>");
    // A relative URL has no scheme or host, so it fails while the request is built, before any
    // connection.
    auto bad = test::call_command(t.ctx, "fetch_cdn_manifest", Json{{"url", "manifest.json"}});
    EXPECT_EQ(bad.error().rfind("请求失败: builder error", 0), 0u) << bad.error();

    auto profile = network::manifest_profile();
    // Time enough for a busy machine to bring the head; the server's silence is far longer.
    profile.total_timeout = 3s;
    // With the total timeout at 3 s, the silent head surfaces as a send error and the stalled body
    // as a read error, each with its own prefix.
    auto head = network::fetch_manifest(server.url("/stall-head"), profile);
    EXPECT_EQ(head.error().rfind("请求失败: error sending request for url (", 0), 0u) << head.error();
    auto body = network::fetch_manifest(server.url("/stall-body"), profile);
    EXPECT_EQ(body.error().rfind("读取响应失败: request or response body error", 0), 0u) << body.error();
}

class VerifyLocalFileHash : public ::testing::Test {
protected:
    test::TempDir dir;
    test::TestContext t;
    // Runs the command the way a client would, passing the path and the expected digest under the
    // argument names the command reads.
    bridge::CommandResult verify(const std::filesystem::path& p, const std::string& expected) {
        return test::call_command(t.ctx, "verify_local_file_hash",
                                  Json{{"filePath", p.string()}, {"expectedSha256", expected}});
    }
};

TEST_F(VerifyLocalFileHash, MissingFileIsNoFailure) {
    // A missing file is a successful answer with exists false and a null hash, not an error,
    // whatever the expected value.
    auto r = verify(dir / "nothing.tgz", "00");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(bridge::to_json_text(*r), R"({"exists":false,"hash_match":false,"local_hash":null})");
}

TEST_F(VerifyLocalFileHash, ComparesTheLowerCasedExpectationUntrimmed) {
    const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    test::write_text(dir / "empty", "");
    // Several blocks and a partial one.
    const std::string big(3 * 65536 + 123, 'q');
    test::write_text(dir / "big", big);
    const std::string big_digest = core::sha256_hex(big);
    std::string upper = big_digest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An upper-cased digest still matches, so the expectation is lower-cased before comparing; a
    // trailing space or newline does not match, so it is not trimmed. An empty expectation does
    // not match, and local_hash is reported in every case.
    struct Case {
        const char* file;
        std::string expected;
        bool match;
        std::string digest;
    } cases[] = {
        {"empty", empty_digest, true, empty_digest},  {"empty", "", false, empty_digest},
        {"big", big_digest, true, big_digest},        {"big", upper, true, big_digest},
        {"big", big_digest + " ", false, big_digest}, {"big", big_digest + "\n", false, big_digest},
    };
    for (const auto& c : cases) {
        auto r = verify(dir / c.file, c.expected);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->at("exists"), true);
        EXPECT_EQ(r->at("hash_match"), c.match) << c.file << " [" << c.expected << "]";
        EXPECT_EQ(r->at("local_hash"), c.digest);
    }
}

TEST_F(VerifyLocalFileHash, FolderAndUnreadableFileAreRejected) {
    // Opening a directory fails with the OS error text, and the answer is an error, not a record.
    auto folder = verify(dir.path(), "00");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "打开文件失败: Is a directory (os error 21)");

    // A FIFO is rejected with the open-failure prefix; only the prefix is checked.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    auto pipe = verify(dir / "pipe", "00");
    ASSERT_FALSE(pipe.has_value());
    EXPECT_EQ(pipe.error().rfind("打开文件失败: ", 0), 0u);

    if (::geteuid() != 0) {  // root reads anything
        test::write_text(dir / "locked", "x");
        ::chmod((dir / "locked").c_str(), 0);
        // A file with no permission bits gives the permission-denied OS error.
        auto locked = verify(dir / "locked", "00");
        ASSERT_FALSE(locked.has_value());
        EXPECT_EQ(locked.error(), "打开文件失败: Permission denied (os error 13)");
    }
}

}  // namespace
