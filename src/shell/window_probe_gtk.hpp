#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace vantrix::shell {

// The window test's probe. VANTRIX_SHELL_PROBE=<file>: once the page shows the program's
// version (an answer that came over the bridge), writes what the window and the page show to
// the file, counts the start in the page's local storage, and closes the window.
// Answers false, doing nothing, when the variable is unset or empty. `main_window` answers
// the window "main" at the moment it is asked (null once it is gone).
bool start_window_probe(WebKitWebView* view, std::function<GtkWindow*()> main_window);

}  // namespace vantrix::shell
