#include "app/assets.hpp"
#include "app/zlib_codec.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using namespace vantrix;

namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8);

// A store built the way the build builds it: every file zlib-compressed.
class Store {
public:
    void add(std::string path, const std::string& body) {
        paths_.push_back(std::move(path));
        data_.push_back(app::deflate_bytes({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}));
        entries_.push_back({paths_.back(), data_.back(), body.size()});
    }
    void add_damaged(std::string path) {
        paths_.push_back(std::move(path));
        data_.push_back({1, 2, 3, 4});
        entries_.push_back({paths_.back(), data_.back(), 4});
    }
    app::AssetTable table() const { return entries_; }

private:
    std::deque<std::string> paths_;
    std::deque<std::vector<std::uint8_t>> data_;
    std::vector<app::EmbeddedAsset> entries_;
};

Store page_store() {
    Store s;
    s.add("/index.html", "<!doctype html><div id=root></div>");
    s.add("/assets/index-hVO2WxOL.js", "console.log(1)");
    s.add("/assets/index-zi8orydO.css", "body{}");
    s.add("/logo.png", kPng);
    s.add("/logo-512.png", kPng);
    s.add("/notes.html", "notes");
    s.add("/docs/index.html", "docs");
    s.add("/a b.txt", "spaced");
    s.add("/data.json", "{}");
    s.add("/icon.svg", "<svg/>");
    s.add("/mod.mjs", "export {}");
    s.add("/blob.bin", "raw");
    s.add("/fav.ico", "not really an icon");
    s.add("/font.woff2", "wOF2 data");
    s.add_damaged("/broken.js");
    return s;
}

struct LookupCase {
    const char* request;
    const char* key;
    const char* content_type;
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, ServesTheEntryTheFallbacksChooseWithTheRequestedPathsType) {
    const Store store = page_store();
    const auto& c = GetParam();
    auto served = app::serve_asset(store.table(), c.request);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->content_type, c.content_type);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AssetLookup,
    ::testing::Values(
        LookupCase{"/", "/index.html", "text/html"}, LookupCase{"", "/index.html", "text/html"},
        LookupCase{"/index.html", "/index.html", "text/html"},
        // A route name: ".html" and "/index.html" are tried in vain, then index.html.
        LookupCase{"/deploy", "/index.html", "text/html"}, LookupCase{"/notes", "/notes.html", "text/html"},
        LookupCase{"/docs", "/docs/index.html", "text/html"}, LookupCase{"/docs/", "/docs/index.html", "text/html"},
        LookupCase{"/assets/index-hVO2WxOL.js", "/assets/index-hVO2WxOL.js", "text/javascript"},
        LookupCase{"/assets/index-zi8orydO.css", "/assets/index-zi8orydO.css", "text/css"},
        // Never referenced by the page, still served; the signature decides.
        LookupCase{"/logo.png", "/logo.png", "image/png"}, LookupCase{"/logo-512.png", "/logo-512.png", "image/png"},
        LookupCase{"/a%20b.txt", "/a b.txt", "text/plain"}, LookupCase{"/data.json", "/data.json", "application/json"},
        LookupCase{"/icon.svg", "/icon.svg", "image/svg+xml"}, LookupCase{"/mod.mjs", "/mod.mjs", "text/javascript"},
        LookupCase{"/blob.bin", "/blob.bin", "application/octet-stream"},
        LookupCase{"/fav.ico", "/fav.ico", "image/vnd.microsoft.icon"},
        LookupCase{"/font.woff2", "/font.woff2", "font/woff2"},
        // Case-sensitive keys; the requested path's last part names the type.
        LookupCase{"/INDEX.HTML", "/index.html", "text/html"}, LookupCase{"/missing.css", "/index.html", "text/css"},
        // An entry that does not inflate counts as missing.
        LookupCase{"/broken.js", "/index.html", "text/javascript"},
        // Decoded keys never reach a file system: a climbing path is just a missing key.
        LookupCase{"/..%2F..%2Fetc%2Fpasswd", "/index.html", "text/html"}));

TEST(AssetLookup, ServesTheStoredBytesInflatedAndFailsOnlyWithoutIndex) {
    const Store store = page_store();
    auto logo = app::serve_asset(store.table(), "/logo.png");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->body, kPng);

    Store bare;
    bare.add("/app.js", "x");
    auto missing = app::serve_asset(bare.table(), "/deploy");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "asset not found: /deploy");
}

TEST(PercentDecode, DecodesPairsAndKeepsBrokenEscapes) {
    EXPECT_EQ(app::percent_decode("/%E4%B8%AD%2f"), "/中/");
    EXPECT_EQ(app::percent_decode("/100%"), "/100%");
    EXPECT_EQ(app::percent_decode("/%zz%4"), "/%zz%4");
}

TEST(ZlibCodec, RoundTripsAndRefusesDamagedStreams) {
    std::string big(100000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
    const auto packed = app::deflate_bytes({reinterpret_cast<const std::uint8_t*>(big.data()), big.size()});
    auto back = app::inflate_bytes(packed, 16);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, big);

    const auto empty = app::deflate_bytes({});
    EXPECT_EQ(app::inflate_bytes(empty, 0).value_or("x"), "");

    auto truncated = packed;
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(app::inflate_bytes(truncated, 0));
    auto trailing = packed;
    trailing.push_back(0);
    EXPECT_FALSE(app::inflate_bytes(trailing, 0));
    EXPECT_FALSE(app::inflate_bytes(std::vector<std::uint8_t>{0x78, 0x9c, 0xff, 0xff}, 0));
}

}  // namespace
