/*
 * Holds the program's fixed configuration and the two checks built on it. A single namespace-scope
 * AppConfig refers to the window table, the grant list and the icon list defined beside it, and
 * app_config hands out that one object. is_permitted gates shell operations against the grant
 * list. generate_context inflates every embedded asset once at start-up to prove the table can
 * serve the page, then bundles it with the configuration.
 */
#include "app/app_config.hpp"

#include "app/zlib_codec.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <stdexcept>

#ifndef VANTRIX_VERSION
// Used only when the build does not define the macro itself.
#define VANTRIX_VERSION "1.2.20"
#endif

namespace vantrix::app {
namespace {

// The only entry carries kMainWindowLabel, the one label is_permitted accepts. With decorations
// off the window has no system frame, and the grants below include the minimize, maximize, close
// and dragging operations.
constexpr WindowConfig kWindows[] = {{
    .label = kMainWindowLabel,
    .page = "index.html",
    .title = "Vantrix 本地部署工具",
    .inner_size = {908, 688},
    .min_inner_size = {820, 620},
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .decorations = false,
    .transparent = true,
    .shadow = false,
    .visible = true,
    .focus = true,
    .centered = true,
}};

// The operations the page of the window "main" may call; everything else is refused as
// if it did not exist.
constexpr std::string_view kMainGrants[] = {
    "plugin:window|minimize",
    "plugin:window|maximize",
    "plugin:window|unmaximize",
    "plugin:window|toggle_maximize",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_maximized",
    "plugin:window|close",
    "plugin:window|set_focus",
    "plugin:window|start_dragging",
    "plugin:window|start_resize_dragging",
    "plugin:webview|get_all_webviews",
    "plugin:webview|create_webview_window",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:app|version",
    "plugin:dialog|ask",
    "plugin:dialog|confirm",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:shell|open",
};

// kConfig only stores these paths; nothing in this file opens them.
constexpr std::string_view kBundleIcons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

// The spans refer to the namespace-scope arrays above, so they stay valid for as long as any
// caller holds the reference from app_config.
const AppConfig kConfig{
    .identity =
        {
            .product_name = "Vantrix",
            .version = VANTRIX_VERSION,
            .identifier = "com.brenhaven.vantrix",
            .package_name = "vantrix-app",
            .package_authors = "Brenhaven",
            .package_description = "Vantrix 一键安装部署工具",
        },
    .windows = kWindows,
    .main_window_grants = kMainGrants,
    .bundle_icons = kBundleIcons,
    .dev_url = "http://localhost:1420",
};

}  // namespace

// Every caller gets the same object.
const AppConfig& app_config() { return kConfig; }

// Both gates must pass before the list is searched. For example, "plugin:shell|open" asked from
// window "main" showing its own page is allowed. The same request from any other label, or from
// "main" while it shows a foreign page, is refused. The search is linear and exact, so case must
// match.
bool is_permitted(const AppConfig& config, std::string_view operation, std::string_view window_label, bool own_page) {
    if (!own_page || window_label != kMainWindowLabel) return false;
    const auto& grants = config.main_window_grants;
    return std::find(grants.begin(), grants.end(), operation) != grants.end();
}

AppContext generate_context(AssetTable assets, AssetTable icons) {
    bool has_index = false;
    for (const auto& a : assets) {
        // Each entry is inflated here only to be checked, and the result is dropped. A damaged
        // entry aborts start-up even when it is not the index.
        auto body = inflate_bytes(a.stored, a.stored.size());
        if (!body) throw std::runtime_error(fmt::format("embedded asset {} is damaged: {}", a.path, body.error()));
        if (body->size() != a.size)
            throw std::runtime_error(
                fmt::format("embedded asset {} has {} bytes, expected {}", a.path, body->size(), a.size));
        // Duplicates of "/index.html" are harmless; one match is enough.
        has_index = has_index || a.path == "/index.html";
    }
    // An empty table ends here, because nothing set has_index.
    if (!has_index) throw std::runtime_error("the embedded page has no /index.html");
    return AppContext{&kConfig, assets, icons};
}

}  // namespace vantrix::app
