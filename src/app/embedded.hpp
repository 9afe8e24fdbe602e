#pragma once

#include "app/assets.hpp"

namespace vantrix::app {

// Tables generated at build time from the page's build output and the icons folder.
AssetTable embedded_page_assets();
AssetTable embedded_icons();

}  // namespace vantrix::app
