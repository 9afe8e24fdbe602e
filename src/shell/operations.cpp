/*
 * Carries out the shell's built-in operations named "plugin:<group>|<name>".
 * handle_shell_operation checks the prefix and the caller's permission, then dispatches by name to
 * a handler that reads its arguments leniently from the JSON object and answers through the
 * Responder. Window work goes to the ShellHost, listener ids to the ListenerRegistry, emitted
 * events to the EventSink and addresses to the Opener. Dialog handlers move the Responder into a
 * shared pointer held by the completion callback, so the answer can arrive after the handler has
 * returned, or at once when a DialogStub is set.
 */
#include "shell/operations.hpp"

#include "bridge/records.hpp"

#include <fmt/format.h>
#include <cstdlib>

namespace vantrix::shell {
namespace {

using bridge::Json;

// A member of the argument object; absent, null or of another type gives nothing.
std::optional<std::string> text_member(const Json& obj, std::string_view key) {
    // A missing object, missing key or wrong type all give nothing, so every caller falls back to
    // its own default with value_or.
    if (!obj.is_object()) return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> bool_member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// A number outside 1 to 100000 gives nothing, and so does NaN, because the negated test fails for
// it. Fractions are truncated: 640.7 becomes 640.
std::optional<int> size_member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!(v >= 1 && v <= 100000)) return std::nullopt;
    return static_cast<int>(v);
}

// Returns a reference to a static empty object when the member is missing or not an object, so the
// member helpers can be chained on the result without null checks.
const Json& object_member(const Json& obj, std::string_view key) {
    static const Json kEmpty = Json::object();
    if (!obj.is_object()) return kEmpty;
    const auto it = obj.find(key);
    return it != obj.end() && it->is_object() ? *it : kEmpty;
}

struct WindowOp {
    std::string_view name;
    WindowAction action;
};
// Scanned linearly before any other name. Two names lead to the same toggle_maximize action.
constexpr WindowOp kWindowOps[] = {
    {"plugin:window|minimize", WindowAction::minimize},
    {"plugin:window|maximize", WindowAction::maximize},
    {"plugin:window|unmaximize", WindowAction::unmaximize},
    {"plugin:window|toggle_maximize", WindowAction::toggle_maximize},
    {"plugin:window|internal_toggle_maximize", WindowAction::toggle_maximize},
    {"plugin:window|close", WindowAction::close},
    {"plugin:window|set_focus", WindowAction::set_focus},
    {"plugin:window|start_dragging", WindowAction::start_dragging},
};

std::string window_not_found(std::string_view label) { return fmt::format("未找到窗口: {}", label); }

void run_window_op(WindowAction action, const Json& args, OperationEnv& env, bridge::Responder& r) {
    // Without a "label" argument the operation acts on the calling window itself.
    const std::string label = text_member(args, "label").value_or(std::string(env.caller_label));
    if (!env.host.window_action(action, label)) return r.reject(window_not_found(label));
    r.resolve(nullptr);
}

// Checks run in order: a valid label, then a label no existing window has, then an http or https
// address. Only then is the host asked to create the window. The title defaults to the label, and
// width and height keep 800×600 when absent or out of range.
void create_webview_window(const Json& args, OperationEnv& env, bridge::Responder& r) {
    const Json& o = object_member(args, "options");
    NewWindowOptions opts;
    opts.label = text_member(o, "label").value_or("");
    opts.url = text_member(o, "url").value_or("");
    opts.title = text_member(o, "title").value_or(opts.label);
    opts.width = size_member(o, "width").value_or(opts.width);
    opts.height = size_member(o, "height").value_or(opts.height);
    opts.center = bool_member(o, "center").value_or(false);
    opts.resizable = bool_member(o, "resizable").value_or(true);
    if (opts.label.empty() || !bridge::is_valid_event_name(opts.label))
        return r.reject("窗口标签必须是由字母、数字和 `-`、`/`、`:`、`_` 组成的非空名称");
    // Compares against the labels that exist now, so a duplicate is refused before create_window
    // is reached.
    for (const auto& l : env.host.window_labels())
        if (l == opts.label) return r.reject(fmt::format("标签为 `{}` 的窗口已存在", opts.label));
    // A second window shows a web address; the program's own page lives only in "main".
    if (!(opts.url.starts_with("http://") || opts.url.starts_with("https://")))
        return r.reject(fmt::format("新窗口只能打开 http 或 https 地址: {}", opts.url));
    auto made = env.host.create_window(opts);
    if (!made) return r.reject(made.error());
    r.resolve(nullptr);
}

void get_all_webviews(OperationEnv& env, bridge::Responder& r) {
    Json list = Json::array();
    for (const auto& l : env.host.window_labels()) list.push_back(Json{{"label", l}, {"windowLabel", l}});
    r.resolve(std::move(list));
}

void event_listen(const Json& args, OperationEnv& env, bridge::Responder& r) {
    // A missing or non-string "event" becomes an empty name, which listen refuses with its name
    // error.
    auto id = env.listeners.listen(text_member(args, "event").value_or(""));
    if (!id) return r.reject(id.error());
    r.resolve(*id);
}

void event_unlisten(const Json& args, OperationEnv& env, bridge::Responder& r) {
    const auto it = args.is_object() ? args.find("eventId") : args.end();
    // eventId must be a non-negative integer. The result of unlisten is ignored, so an id that no
    // longer exists still resolves null.
    if (it == args.end() || !it->is_number_unsigned()) return r.reject("invalid args `eventId` for command `unlisten`");
    env.listeners.unlisten(it->get<std::uint32_t>());
    r.resolve(nullptr);
}

void event_emit(const Json& args, OperationEnv& env, bridge::Responder& r) {
    const std::string event = text_member(args, "event").value_or("");
    // An absent payload is sent as null. A payload that is present is passed on as it is,
    // including an explicit null.
    const Json payload = args.is_object() && args.contains("payload") ? args.at("payload") : Json(nullptr);
    // Every status other than sent, like an empty name, is answered with the event-name message.
    if (event.empty() || bridge::emit(env.events, event, payload) != bridge::SendStatus::sent)
        return r.reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    r.resolve(nullptr);
}

void dialog_open(const Json& args, OperationEnv& env, bridge::Responder& r) {
    const Json& o = object_member(args, "options");
    FileDialogOptions opts;
    opts.directory = bool_member(o, "directory").value_or(false);
    opts.multiple = bool_member(o, "multiple").value_or(false);
    opts.title = text_member(o, "title").value_or("");
    opts.default_path = text_member(o, "defaultPath");
    // The shared pointer keeps the lambda copyable, as std::function requires, while all copies
    // answer through one responder.
    auto answer = [multiple = opts.multiple, responder = std::make_shared<bridge::Responder>(std::move(r))](
                      std::optional<std::vector<std::string>> paths) {
        // A cancel or an empty choice resolves null. With multiple the whole path array is sent;
        // otherwise only the first path is sent.
        if (!paths || paths->empty()) return responder->resolve(nullptr);
        if (multiple) return responder->resolve(Json(*paths));
        responder->resolve(paths->front());
    };
    if (env.dialog_stub) {
        // With a stub the host is never called, and the answer comes before this function returns.
        if (!env.dialog_stub->path) return answer(std::nullopt);
        return answer(std::vector<std::string>{*env.dialog_stub->path});
    }
    env.host.file_dialog(opts, std::move(answer));
}

void dialog_save(const Json& args, OperationEnv& env, bridge::Responder& r) {
    const Json& o = object_member(args, "options");
    FileDialogOptions opts;
    opts.save = true;
    opts.title = text_member(o, "title").value_or("");
    opts.default_path = text_member(o, "defaultPath");
    auto answer =
        [responder = std::make_shared<bridge::Responder>(std::move(r))](std::optional<std::vector<std::string>> paths) {
            if (!paths || paths->empty()) return responder->resolve(nullptr);
            responder->resolve(paths->front());
        };
    if (env.dialog_stub) {
        if (!env.dialog_stub->path) return answer(std::nullopt);
        return answer(std::vector<std::string>{*env.dialog_stub->path});
    }
    env.host.file_dialog(opts, std::move(answer));
}

// "message", "ask" and "confirm": the message box answers null, or whether the user agreed.
void dialog_message(MessageDialogOptions::Buttons buttons, const Json& args, OperationEnv& env, bridge::Responder& r) {
    MessageDialogOptions opts;
    opts.buttons = buttons;
    opts.message = text_member(args, "message").value_or("");
    opts.title = text_member(args, "title").value_or("");
    // Any kind other than "warning" or "error", or none at all, shows an info box.
    const std::string kind = text_member(args, "kind").value_or("info");
    opts.kind = kind == "warning" ? MessageDialogOptions::Kind::warning
                : kind == "error" ? MessageDialogOptions::Kind::error
                                  : MessageDialogOptions::Kind::info;
    using B = MessageDialogOptions::Buttons;
    // A yes/no box reads the yes and no label keys. The ok and ok_cancel boxes read the ok and
    // cancel keys.
    opts.accept_label = text_member(args, buttons == B::yes_no ? "yesButtonLabel" : "okButtonLabel");
    opts.reject_label = text_member(args, buttons == B::yes_no ? "noButtonLabel" : "cancelButtonLabel");
    env.host.message_dialog(opts, [buttons, responder = std::make_shared<bridge::Responder>(std::move(r))](
                                      std::expected<bool, std::string> agreed) {
        // A failure to show the box rejects. A one-button box resolves null even when accepted,
        // while the two-button boxes resolve the boolean.
        if (!agreed) return responder->reject(agreed.error());
        if (buttons == B::ok) return responder->resolve(nullptr);
        responder->resolve(*agreed);
    });
}

void start_resize_dragging(const Json& args, OperationEnv& env, bridge::Responder& r) {
    const std::string label = text_member(args, "label").value_or(std::string(env.caller_label));
    const std::string name = text_member(args, "value").value_or("");
    // Names must match exactly, so "north" in lower case is refused as unknown.
    const auto direction = resize_direction_named(name);
    if (!direction) return r.reject(fmt::format("未知的窗口缩放方向 `{}`", name));
    if (!env.host.start_resize(label, *direction)) return r.reject(window_not_found(label));
    r.resolve(nullptr);
}

void shell_open(const Json& args, OperationEnv& env, bridge::Responder& r) {
    const std::string path = text_member(args, "path").value_or("");
    // The address is checked before it reaches the opener; a refused address never calls
    // open_address.
    if (!is_openable_address(path))
        return r.reject(fmt::format("拒绝打开 `{}`: 只能打开 mailto:、tel:、http:// 和 https:// 地址", path));
    auto opened = env.open_address(path);
    if (!opened) return r.reject(opened.error());
    r.resolve(nullptr);
}

}  // namespace

// Case-sensitive lookup of the page's spelling; any other string gives nothing.
std::optional<ResizeDirection> resize_direction_named(std::string_view name) {
    static constexpr std::pair<std::string_view, ResizeDirection> kNames[] = {
        {"North", ResizeDirection::north},
        {"South", ResizeDirection::south},
        {"East", ResizeDirection::east},
        {"West", ResizeDirection::west},
        {"NorthEast", ResizeDirection::north_east},
        {"NorthWest", ResizeDirection::north_west},
        {"SouthEast", ResizeDirection::south_east},
        {"SouthWest", ResizeDirection::south_west},
    };
    for (const auto& [n, d] : kNames)
        if (n == name) return d;
    return std::nullopt;
}

// Points outside the window, or a window with no area, give nothing.
std::optional<ResizeDirection> resize_direction_at(double x, double y, int w, int h, int border) {
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x >= w || y >= h) return std::nullopt;
    const bool west = x < border, east = x >= w - border, north = y < border, south = y >= h - border;
    // Near a corner, a press on either edge takes the corner: a few pixels are hard to hit.
    const int corner = 2 * border;
    // The corner zones are twice the border. With w=800, h=600 and border=5, the zone is the first
    // or last 10 pixels of each side.
    const bool west_c = x < corner, east_c = x >= w - corner, north_c = y < corner, south_c = y >= h - corner;
    // Corners are tested before plain edges. With the sizes above, (3, 8) lies on the west edge
    // within 10 pixels of the top, so it gives north_west; (3, 300) falls through to west.
    if ((north && west_c) || (west && north_c)) return ResizeDirection::north_west;
    if ((north && east_c) || (east && north_c)) return ResizeDirection::north_east;
    if ((south && west_c) || (west && south_c)) return ResizeDirection::south_west;
    if ((south && east_c) || (east && south_c)) return ResizeDirection::south_east;
    if (north) return ResizeDirection::north;
    if (south) return ResizeDirection::south;
    if (west) return ResizeDirection::west;
    if (east) return ResizeDirection::east;
    return std::nullopt;
}

Opener platform_opener(platform::Facilities& facilities) {
    // Captures the facilities by reference, so they must outlive every copy of the returned
    // Opener.
    return [&facilities](std::string_view address) { return facilities.opener->open(std::string(address)); };
}

std::optional<DialogStub> dialog_stub_from_env() {
    // Any value other than "cancel" is taken as the chosen path.
    const char* v = std::getenv("VANTRIX_TEST_DIALOG_ANSWER");
    if (!v) return std::nullopt;
    if (std::string_view(v) == "cancel") return DialogStub{std::nullopt};
    return DialogStub{std::string(v)};
}

bool is_openable_address(std::string_view address) {
    // Real addresses are far shorter; a longer one is refused before it reaches the opener.
    constexpr std::size_t kMaxAddressBytes = 8192;
    constexpr std::string_view kSchemes[] = {"mailto:", "tel:", "http://", "https://"};
    // The size check comes first, so an oversized address is never scanned.
    if (address.size() > kMaxAddressBytes) return false;
    // Control characters would reach the opener's command line as part of the address.
    for (const char c : address)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    // The scheme, a word character, and at least one more character.
    for (const auto scheme : kSchemes) {
        if (!address.starts_with(scheme)) continue;
        const auto rest = address.substr(scheme.size());
        if (rest.size() < 2) return false;
        const char first = rest.front();
        return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9') ||
               first == '_';
    }
    return false;
}

bool handle_shell_operation(std::string_view name, const Json& args, OperationEnv& env, bridge::Responder& r) {
    // Returning false here leaves the responder untouched, so a name without this prefix is left
    // to the caller to handle.
    if (!name.starts_with("plugin:")) return false;
    // A name the caller may not use is reported as not handled, the same as an unknown name.
    if (!app::is_permitted(env.config, name, env.caller_label, true)) return false;
    for (const auto& op : kWindowOps)
        if (op.name == name) {
            run_window_op(op.action, args, env, r);
            return true;
        }
    if (name == "plugin:window|is_maximized") {
        const std::string label = text_member(args, "label").value_or(std::string(env.caller_label));
        // No value means no window has the label, and that is answered as window-not-found.
        const auto maximized = env.host.is_maximized(label);
        if (!maximized)
            r.reject(window_not_found(label));
        else
            r.resolve(*maximized);
    } else if (name == "plugin:webview|get_all_webviews") {
        get_all_webviews(env, r);
    } else if (name == "plugin:webview|create_webview_window") {
        create_webview_window(args, env, r);
    } else if (name == "plugin:event|listen") {
        event_listen(args, env, r);
    } else if (name == "plugin:event|unlisten") {
        event_unlisten(args, env, r);
    } else if (name == "plugin:event|emit") {
        event_emit(args, env, r);
    } else if (name == "plugin:app|version") {
        // The version comes from the app configuration, not from the host.
        r.resolve(std::string(env.config.identity.version));
    } else if (name == "plugin:window|start_resize_dragging") {
        start_resize_dragging(args, env, r);
    } else if (name == "plugin:dialog|open") {
        dialog_open(args, env, r);
    } else if (name == "plugin:dialog|save") {
        dialog_save(args, env, r);
    } else if (name == "plugin:dialog|message") {
        dialog_message(MessageDialogOptions::Buttons::ok, args, env, r);
    } else if (name == "plugin:dialog|ask") {
        dialog_message(MessageDialogOptions::Buttons::yes_no, args, env, r);
    } else if (name == "plugin:dialog|confirm") {
        dialog_message(MessageDialogOptions::Buttons::ok_cancel, args, env, r);
    } else if (name == "plugin:shell|open") {
        shell_open(args, env, r);
    } else {
        // Only this branch reports an unknown plugin name. Every branch above has answered, or
        // will answer later, through the responder.
        return false;
    }
    return true;
}

}  // namespace vantrix::shell
