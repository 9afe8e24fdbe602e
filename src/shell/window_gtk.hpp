#pragma once

#include "app/app_config.hpp"
#include "core/settings.hpp"
#include "platform/facilities.hpp"

namespace vantrix::shell {

// Opens the window "main" on the embedded page and runs the GTK main loop until the last
// window has closed. Answers the exit status; start-up failures throw FatalError.
int run_window(const app::AppContext& context, const core::Settings& settings, platform::Facilities& facilities);

} // namespace vantrix::shell
