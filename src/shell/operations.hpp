#pragma once

#include "app/app_config.hpp"
#include "bridge/events.hpp"
#include "bridge/json.hpp"
#include "bridge/responder.hpp"
#include "platform/facilities.hpp"
#include "shell/listeners.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The shell's own operations ("plugin:<group>|<name>") that the page calls beside the
// program's commands: window control, webview windows, events, version, dialogs, opener.
namespace vantrix::shell {

enum class WindowAction { minimize, maximize, unmaximize, toggle_maximize, close, set_focus, start_dragging };

struct NewWindowOptions {
    std::string label;
    std::string url;
    std::string title;
    int width = 800;
    int height = 600;
    bool center = false;
    bool resizable = true;
};

struct FileDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::string title;
    std::optional<std::string> default_path;
};

// Answers of a dialog: the chosen paths, or nothing when the user cancelled.
using DialogDone = std::function<void(std::optional<std::vector<std::string>>)>;

// What the operations act on: the windows of the GTK shell, or none at all for the loopback
// transport. All calls come on the loop thread.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    virtual std::vector<std::string> window_labels() = 0;
    // False when no window has the label.
    virtual bool window_action(WindowAction action, std::string_view label) = 0;
    virtual std::optional<bool> is_maximized(std::string_view label) = 0;
    virtual std::expected<void, std::string> create_window(const NewWindowOptions& options) = 0;
    virtual void file_dialog(const FileDialogOptions& options, DialogDone done) = 0;
};

using Opener = std::function<std::expected<void, std::string>(std::string_view address)>;

// The desktop's handler of the platform layer, as the operations take it.
Opener platform_opener(platform::Facilities& facilities);

// For tests: the folder dialog answers this without showing anything ("cancel" or a path).
struct DialogStub {
    std::optional<std::string> path; // nothing: the user cancelled
};
// Reads VANTRIX_TEST_DIALOG_ANSWER: unset gives no stub, "cancel" a cancel, else the path.
std::optional<DialogStub> dialog_stub_from_env();

struct OperationEnv {
    ShellHost& host;
    ListenerRegistry& listeners;
    bridge::EventSink& events;
    const app::AppConfig& config;
    std::string_view caller_label;
    Opener open_address;
    std::optional<DialogStub> dialog_stub;
};

// Whether "plugin:shell|open" may open an address: mailto:, tel:, http:// and https:// only.
bool is_openable_address(std::string_view address);

// Runs one operation. False, with the responder untouched, when the name is no operation of
// the shell; otherwise the responder is answered now or later.
bool handle_shell_operation(std::string_view name, const bridge::Json& args, OperationEnv& env,
                            bridge::Responder& responder);

} // namespace vantrix::shell
