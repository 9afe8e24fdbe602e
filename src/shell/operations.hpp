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

// The edge or corner a resize drag takes hold of.
enum class ResizeDirection { north, south, east, west, north_east, north_west, south_east, south_west };

// The page's names of the directions ("North", "SouthEast", ...); nothing for another name.
std::optional<ResizeDirection> resize_direction_named(std::string_view name);

// The edge or corner of a w×h window under the point (x, y) when it lies within `border`
// pixels of an edge (corners take `2 * border` along each side); nothing inside.
std::optional<ResizeDirection> resize_direction_at(double x, double y, int w, int h, int border);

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
    bool save = false;  // a file to save to, rather than files or folders to open
    bool directory = false;
    bool multiple = false;
    std::string title;
    std::optional<std::string> default_path;
};

// Answers of a dialog: the chosen paths, or nothing when the user cancelled.
using DialogDone = std::function<void(std::optional<std::vector<std::string>>)>;

// A message box: a notice with one button, or a question with two.
struct MessageDialogOptions {
    enum class Buttons { ok, ok_cancel, yes_no };
    enum class Kind { info, warning, error };
    std::string message;
    std::string title;
    Kind kind = Kind::info;
    Buttons buttons = Buttons::ok;
    std::optional<std::string> accept_label;  // "OK" or "Yes"
    std::optional<std::string> reject_label;  // "Cancel" or "No"
};
// True when the user took the accepting button; a failure to show the box is the error.
using MessageDone = std::function<void(std::expected<bool, std::string>)>;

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
    virtual void message_dialog(const MessageDialogOptions& options, MessageDone done) = 0;
    // Lets the user resize the window from an edge, with the press that is under way.
    virtual bool start_resize(std::string_view label, ResizeDirection direction) = 0;
};

using Opener = std::function<std::expected<void, std::string>(std::string_view address)>;

// The desktop's handler of the platform layer, as the operations take it.
Opener platform_opener(platform::Facilities& facilities);

// For tests: the folder dialog answers this without showing anything ("cancel" or a path).
struct DialogStub {
    std::optional<std::string> path;  // nothing: the user cancelled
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

}  // namespace vantrix::shell
