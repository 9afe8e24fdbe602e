/*
 * Tests the built-in application config and context building: the program's identity and its
 * single window, which window, page and command may call which shell operation through
 * is_permitted, and how generate_context accepts a valid embedded page and rejects incomplete or
 * damaged ones.
 */
#include "app/app_config.hpp"
#include "app/zlib_codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrix;

namespace {

TEST(AppConfig, DeclaresTheProgramAndItsOneFramelessTransparentWindow) {
    const auto& c = app::app_config();
    EXPECT_EQ(c.identity.product_name, "Vantrix");
    EXPECT_EQ(c.identity.version, "1.2.20");
    EXPECT_EQ(c.identity.identifier, "com.brenhaven.vantrix");
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Vantrix 本地部署工具");
    EXPECT_EQ(w.inner_size.width, 908);
    EXPECT_EQ(w.inner_size.height, 688);
    EXPECT_EQ(w.min_inner_size.width, 820);
    EXPECT_EQ(w.min_inner_size.height, 620);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.transparent);
    EXPECT_TRUE(w.centered);
    EXPECT_TRUE(w.resizable);
}

// Every listed operation is allowed for "main" when the last argument is true. The checks that
// follow show a refusal for an unlisted operation, for another window label, for false, and for a
// bare command name without the plugin prefix.
TEST(AppConfig, GrantsShellOperationsOnlyToTheMainWindowsOwnPage) {
    const auto& c = app::app_config();
    for (const char* op : {"plugin:window|minimize", "plugin:window|start_dragging",
                           "plugin:webview|create_webview_window", "plugin:event|listen", "plugin:app|version",
                           "plugin:dialog|open", "plugin:shell|open", "plugin:window|start_resize_dragging",
                           "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|save"})
        EXPECT_TRUE(app::is_permitted(c, op, "main", true)) << op;
    EXPECT_FALSE(app::is_permitted(c, "plugin:window|set_title", "main", true));
    EXPECT_FALSE(app::is_permitted(c, "plugin:window|minimize", "chat-window", true));
    EXPECT_FALSE(app::is_permitted(c, "plugin:window|minimize", "main", false));
    EXPECT_FALSE(app::is_permitted(c, "get_app_version", "main", true));
}

TEST(AppContext, RefusesAPageWithoutIndexOrWithADamagedEntry) {
    const std::string html = "<html></html>";
    std::vector<std::uint8_t> good =
        app::deflate_bytes({reinterpret_cast<const std::uint8_t*>(html.data()), html.size()});
    const app::EmbeddedAsset ok[] = {{"/index.html", good, html.size()}};
    auto ctx = app::generate_context(ok, {});
    // The context points at the same config object that app_config returns rather than a copy.
    EXPECT_EQ(ctx.config, &app::app_config());
    EXPECT_EQ(ctx.assets.size(), 1u);

    const app::EmbeddedAsset no_index[] = {{"/app.js", good, html.size()}};
    EXPECT_THROW(app::generate_context(no_index, {}), std::runtime_error);
    // The declared size is one byte larger than the inflated page, and that mismatch alone is
    // enough to make the whole context fail.
    const app::EmbeddedAsset wrong_size[] = {{"/index.html", good, html.size() + 1}};
    EXPECT_THROW(app::generate_context(wrong_size, {}), std::runtime_error);
    const std::vector<std::uint8_t> junk{1, 2, 3};
    // The index entry is valid, but the second entry's bytes cannot be inflated, so one damaged
    // asset rejects everything.
    const app::EmbeddedAsset damaged[] = {{"/index.html", good, html.size()}, {"/x.js", junk, 3}};
    EXPECT_THROW(app::generate_context(damaged, {}), std::runtime_error);
}

}  // namespace
