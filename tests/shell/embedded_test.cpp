/*
 * Checks that the page embedded in the build can be served: index.html is answered for the root,
 * each file under /assets that it names is in the asset store with a content type from its
 * extension, and the icon is in its own store.
 */
#include "app/embedded.hpp"
#include "app/app_config.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace vantrix;

namespace {

// The page the build embedded: it loads, and everything index.html names is in the store.
TEST(EmbeddedPage, ServesIndexAndEveryFileItNames) {
    // Assets and icons go into separate stores, each searched by path.
    const auto ctx = app::generate_context(app::embedded_page_assets(), app::embedded_icons());
    // The root path is answered with the index page.
    auto index = app::serve_asset(ctx.assets, "/");
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(index->key, "/index.html");
    EXPECT_EQ(index->content_type, "text/html");
    EXPECT_NE(index->body.find("id=\"root\""), std::string::npos);

    // Captures every `/assets/` path named in a `src` or `href` attribute.
    const std::regex ref(R"re((src|href)="(/assets/[^"]+)")re");
    int named = 0;
    for (std::sregex_iterator it(index->body.begin(), index->body.end(), ref), end; it != end; ++it, ++named) {
        const std::string path = (*it)[2];
        auto file = app::serve_asset(ctx.assets, path);
        ASSERT_TRUE(file) << path;
        EXPECT_EQ(file->key, path);
        // Scripts are served as JavaScript and every other named asset as CSS.
        EXPECT_EQ(file->content_type, path.ends_with(".js") ? "text/javascript" : "text/css") << path;
    }
    EXPECT_GE(named, 2);  // one script, one stylesheet
    // The page also loads the settings script, which lies outside /assets and so is not checked by
    // the loop.
    EXPECT_NE(index->body.find("/vantrix-settings.js"), std::string::npos);

    auto icon = app::serve_asset(ctx.icons, "/32x32.png");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->content_type, "image/png");
}

}  // namespace
