#pragma once

#include "app/assets.hpp"

#include <span>
#include <string_view>

namespace vantrix::app {

struct AppIdentity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
    std::string_view package_authors;
    std::string_view package_description;
};

struct Size {
    int width;
    int height;
};

struct WindowConfig {
    std::string_view label;
    std::string_view page;  // a path of the asset store
    std::string_view title;
    Size inner_size;
    Size min_inner_size;
    bool resizable, maximizable, minimizable, closable;
    bool decorations;
    bool transparent;
    bool shadow;
    bool visible, focus, centered;
};

// What the program is, the windows it opens at start-up and which shell operations each
// may call. Fixed at build time; the running program reads no configuration file.
struct AppConfig {
    AppIdentity identity;
    std::span<const WindowConfig> windows;
    std::span<const std::string_view> main_window_grants;
    std::span<const std::string_view> bundle_icons;
    std::string_view dev_url;
};

const AppConfig& app_config();

inline constexpr std::string_view kMainWindowLabel = "main";

// Whether a page may run one of the shell's own operations: only the listed operations,
// only in the window "main", only while it shows the program's own page.
bool is_permitted(const AppConfig& config, std::string_view operation, std::string_view window_label, bool own_page);

// Everything start-up hands the shell: the configuration, the page and the icons.
struct AppContext {
    const AppConfig* config = nullptr;
    AssetTable assets;
    AssetTable icons;
};

// Builds the context from the tables the build generated. Throws when the tables cannot
// serve the page (no "/index.html", an entry that does not inflate to its recorded size),
// which start-up turns into a fatal error.
AppContext generate_context(AssetTable assets, AssetTable icons);

}  // namespace vantrix::app
