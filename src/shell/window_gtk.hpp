#pragma once

#include "app/app_config.hpp"
#include "app/settings.hpp"
#include "platform/facilities.hpp"

namespace vantrix::shell {

// Opens the window "main" on the embedded page and runs the GTK main loop until the last
// window has closed. Answers the exit status; start-up failures throw FatalError.
// `automation`: the window is WebKit's automation target (WebKitWebDriver starts the program
// with --automation and names the inspector address it listens on in WEBKIT_INSPECTOR_SERVER).
int run_window(const app::AppContext& context, const core::Settings& settings, platform::Facilities& facilities,
               bool automation = false);

}  // namespace vantrix::shell
