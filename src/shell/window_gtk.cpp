// The window shell on GTK 3 and WebKitGTK: the window "main" on the embedded page, the page
// bridge over a script message handler with replies, events pushed into the page, and the
// window, webview and dialog operations.

#include "shell/window_gtk.hpp"

#include "bridge/context.hpp"
#include "bridge/runtime.hpp"
#include "shell/framing.hpp"
#include "shell/listeners.hpp"
#include "shell/operations.hpp"
#include "shell/page_queue.hpp"
#include "shell/router.hpp"
#include "shell/sender_guard.hpp"
#include "shell/startup.hpp"
#include "shell/window_probe_gtk.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace vantrix::shell {
namespace {

namespace fs = std::filesystem;

// The name the page posts to. It is registered as a handler with replies, used as the signal
// detail, and handed to the page in __VANTRIX_IPC__.
constexpr const char* kMessageHandler = "vantrix";
// Run through webkit_web_view_call_async_javascript_function with name and payload bound as
// arguments, so neither is spliced into the script text. A page that has not installed its
// receiver gets nothing and no error.
constexpr const char* kEventReceiver =
    "if (typeof window.__VANTRIX_RECEIVE__ === \"function\") window.__VANTRIX_RECEIVE__(name, payload);";

// Casts a function pointer, usually a captureless lambda turned into one by unary +, to the
// GCallback that g_signal_connect takes. The cast checks nothing, so the lambda's parameters must
// match the signal's real signature.
template <typename F>
GCallback callback(F f) {
    return reinterpret_cast<GCallback>(f);
}

// Runs a closure on the GTK main loop, always later, from any thread.
void post_to_main(std::function<void()> fn) {
    // GLib carries only a pointer, so the closure is moved to the heap. Returning G_SOURCE_REMOVE
    // makes it run once, after which the destroy notify deletes it. g_idle_add_full may be called
    // from any thread; the closure runs in the default main context.
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A pending reply to one page call. It holds no script value or context of its own: WebKit
// reads a reply's value inside a script context of its own, which it drops when idle and makes
// anew, and a value or context the shell kept across a long call ends up read or released
// under another script engine than the one that owns it (the window died so after a call
// that took a minute). So the answer travels as the reply's message text, which WebKit
// carries as plain text and the page's transport takes as the answer. It may be dropped on
// any thread; the reply is only touched on the main loop.
struct ReplyHandle {
    WebKitScriptMessageReply* reply;
    // Takes a reference of its own, so the reply outlives the signal handler while a call runs.
    explicit ReplyHandle(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    ~ReplyHandle() {
        // The raw pointer is copied into the posted closure, because this object is gone by the
        // time that closure runs.
        auto* r = reply;
        post_to_main([r] { webkit_script_message_reply_unref(r); });
    }
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;

    // On the main loop, once.
    void answer(const std::string& frame) { webkit_script_message_reply_return_error_message(reply, frame.c_str()); }
};

// How close to the frameless window's edge a press takes hold of the edge.
constexpr int kResizeBorder = 6;

// Maps the shell's resize direction to GDK's edge. The final return is reached only for a value
// outside the enum, which falls to the south-east corner.
GdkWindowEdge gdk_edge(ResizeDirection d) {
    switch (d) {
        case ResizeDirection::north: return GDK_WINDOW_EDGE_NORTH;
        case ResizeDirection::south: return GDK_WINDOW_EDGE_SOUTH;
        case ResizeDirection::east: return GDK_WINDOW_EDGE_EAST;
        case ResizeDirection::west: return GDK_WINDOW_EDGE_WEST;
        case ResizeDirection::north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeDirection::north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeDirection::south_east: return GDK_WINDOW_EDGE_SOUTH_EAST;
        case ResizeDirection::south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Cursor names from the CSS cursor set that gdk_cursor_new_from_name looks up. A value outside the
// enum gets "default".
const char* cursor_name(ResizeDirection d) {
    switch (d) {
        case ResizeDirection::north: return "n-resize";
        case ResizeDirection::south: return "s-resize";
        case ResizeDirection::east: return "e-resize";
        case ResizeDirection::west: return "w-resize";
        case ResizeDirection::north_east: return "ne-resize";
        case ResizeDirection::north_west: return "nw-resize";
        case ResizeDirection::south_east: return "se-resize";
        case ResizeDirection::south_west: return "sw-resize";
    }
    return "default";
}

// The latest button press on a view. start_dragging and start_resize arrive later as page calls,
// and GTK needs this press's button, root position and timestamp for them. valid stays false until
// the first press.
struct LastPress {
    bool valid = false;
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
};

// One open top-level window, owned by Shell::windows_ under its label. The signal handlers
// connected in add_window hold a raw pointer to it, so it must keep one address, which its
// unique_ptr gives it.
struct ShellWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    LastPress press;
    // Whether the view's GdkWindow currently shows a resize cursor, so leaving the edge resets the
    // cursor once instead of on every move.
    bool edge_cursor = false;
};

// The edge under a pointer position in the view, for a frameless window the user may resize.
std::optional<ResizeDirection> edge_under(const ShellWindow& w, double x, double y) {
    // Decorated windows have the window manager's frame, and fixed-size or maximised windows
    // cannot be resized from an edge, so none of these reports an edge.
    if (gtk_window_get_decorated(w.window) || !gtk_window_get_resizable(w.window) || gtk_window_is_maximized(w.window))
        return std::nullopt;
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
    // The point is in view coordinates, and the view fills the window. The view's allocated width
    // and height, with kResizeBorder, therefore bound the edge test.
    return resize_direction_at(x, y, a.width, a.height, kResizeBorder);
}

// Follows the XDG base-directory rule: the variable counts only when set to an absolute path, else
// HOME (or GLib's home directory when HOME is unset or empty) joined with the fallback, with a
// "vantrix" folder below either. For example, with XDG_DATA_HOME unset and HOME=/home/u it gives
// /home/u/.local/share/vantrix.
std::string xdg_folder(const char* variable, const char* fallback_below_home) {
    if (const char* v = std::getenv(variable); v && *v && fs::path(v).is_absolute()) return fs::path(v) / "vantrix";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : g_get_home_dir()) / fallback_below_home / "vantrix";
}

class Shell;

// Event sink for the main window's page. Events the page has no listener for are dropped at once;
// the rest are queued for the main loop.
class MainPageEvents : public bridge::EventSink {
public:
    explicit MainPageEvents(Shell& shell) : shell_(shell) {}
    void send(std::string_view event, std::string payload_json) override;

private:
    Shell& shell_;
};

// Carries out the bridge's window, dialog and resize operations on Shell's windows, found by
// label.
class GtkHost : public ShellHost {
public:
    explicit GtkHost(Shell& shell) : shell_(shell) {}
    std::vector<std::string> window_labels() override;
    bool window_action(WindowAction action, std::string_view label) override;
    std::optional<bool> is_maximized(std::string_view label) override;
    std::expected<void, std::string> create_window(const NewWindowOptions& options) override;
    void file_dialog(const FileDialogOptions& options, DialogDone done) override;
    void message_dialog(const MessageDialogOptions& options, MessageDone done) override;
    bool start_resize(std::string_view label, ResizeDirection direction) override;

private:
    Shell& shell_;
};

// Owns the GTK side of the program: the web context serving the page scheme, the windows by label,
// the page queue, and the bridge context and operation environment that calls are routed into.
// start and then run are called on the GTK main thread after gtk_init_check.
class Shell {
public:
    // Members are initialised in declaration order, so listeners_, queue_, events_, host_ and
    // runtime_ exist before ctx_ and ops_ take references to them. Reordering the fields below
    // would hand those references to unconstructed objects.
    Shell(const app::AppContext& context, const core::Settings& settings, platform::Facilities& facilities,
          bool automation)
        : context_(context),
          automation_(automation),
          settings_js_(settings_script(settings)),
          secret_(random_secret()),
          queue_(PageQueue::create(post_to_main)),
          events_(*this),
          host_(*this),
          ctx_{events_, runtime_, settings, facilities},
          ops_{host_,
               listeners_,
               events_,
               *context.config,
               app::kMainWindowLabel,
               platform_opener(facilities),
               dialog_stub_from_env()} {}

    // The page queue, which responders on other threads may still push to, is closed before the
    // members its closures use are destroyed. The web context unref drops the one reference
    // create_web_context took.
    ~Shell() {
        queue_->close();
        if (web_context_) g_object_unref(web_context_);
    }

    void start();
    int run();

    // Null for an unknown label. The pointer stays valid until the window's destroy handler erases
    // its entry.
    ShellWindow* find(std::string_view label) {
        const auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second.get();
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& [l, w] : windows_) out.push_back(l);
        return out;
    }
    ShellWindow& add_window(std::string label, GtkWindow* window, WebKitWebView* view);
    WebKitWebContext* web_context() { return web_context_; }
    // Null once the main window has been destroyed; dialogs then open without a parent.
    GtkWindow* main_window() {
        auto* w = find(app::kMainWindowLabel);
        return w ? w->window : nullptr;
    }

    void deliver_event(const std::string& name, const std::string& payload);
    ListenerRegistry& listeners() { return listeners_; }
    const std::shared_ptr<PageQueue>& queue() { return queue_; }

private:
    void create_web_context();
    void create_main_window();
    void set_icons();
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void serve_scheme(WebKitURISchemeRequest* request);
    void start_probe();

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

    // Held by reference, so the context must outlive the Shell, as it does in run_window.
    const app::AppContext& context_;
    bool automation_ = false;
    // Set once the automation session has been given the main view, so a second create-web-view
    // request gets none.
    bool automation_view_given_ = false;
    // Built once at construction and served at kSettingsScriptPath.
    std::string settings_js_;
    // Made afresh for each Shell and written into the page's __VANTRIX_IPC__ object. A call is
    // routed only when is_trusted_caller accepts its nonce against this secret.
    std::string secret_;
    WebKitWebContext* web_context_ = nullptr;
    // Null before create_main_window and after the main window is destroyed; every use checks it.
    WebKitWebView* main_view_ = nullptr;
    // A sorted map, so labels() lists windows in label order.
    std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
    ListenerRegistry listeners_;
    std::shared_ptr<PageQueue> queue_;
    MainPageEvents events_;
    GtkHost host_;
    bridge::Runtime runtime_;
    bridge::Context ctx_;
    OperationEnv ops_;
    // Set only while run is inside g_main_loop_run; the destroy handler quits it when the last
    // window closes.
    GMainLoop* loop_ = nullptr;
    // Once a probe has started, this keeps later finished loads from starting another.
    bool probe_started_ = false;
};

// ---- events -------------------------------------------------------------------------

void MainPageEvents::send(std::string_view event, std::string payload_json) {
    // Checked before queuing, so events nobody listens for cost no copy and no main-loop hop. The
    // listener set is cleared on each committed load.
    if (!shell_.listeners().wants(event)) return;
    // The name and payload are captured by value, since the caller's string_view and string do not
    // outlive this call.
    shell_.queue()->push([&shell = shell_, name = std::string(event), payload = std::move(payload_json)] {
        shell.deliver_event(name, payload);
    });
}

// Runs on the main loop. An event is skipped when the main view is gone or no longer shows the
// program's own page, so events reach only that page.
void Shell::deliver_event(const std::string& name, const std::string& payload) {
    if (!main_view_) return;
    const char* uri = webkit_web_view_get_uri(main_view_);
    if (!uri || !is_own_page_uri(uri)) return;
    // GVariant strings must be valid UTF-8, so invalid bytes are replaced before the values are
    // built.
    gchar* safe_name = g_utf8_make_valid(name.c_str(), static_cast<gssize>(name.size()));
    gchar* safe_payload = g_utf8_make_valid(payload.c_str(), static_cast<gssize>(payload.size()));
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(safe_name));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(safe_payload));
    g_free(safe_name);
    g_free(safe_payload);
    // The builder's floating variant is consumed by the call. No callback is given, so the
    // script's result and any error are ignored.
    webkit_web_view_call_async_javascript_function(main_view_, kEventReceiver, -1, g_variant_builder_end(&args),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---- the page's calls -----------------------------------------------------------------

gboolean Shell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
    // An exception must not unwind through WebKit's C signal emission, so it is logged here. TRUE
    // tells WebKit this handler takes the message and its reply.
    try {
        static_cast<Shell*>(self)->on_message(value, reply);
    } catch (const std::exception& e) {
        g_warning("bridge call failed: %s", e.what());
    }
    return TRUE;
}

void Shell::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Shared with the responder, so the reply stays referenced until the answer is sent, whichever
    // thread answers.
    auto handle = std::make_shared<ReplyHandle>(reply);
    // The responder may run on any thread. It frames the result there and queues only the text,
    // which reaches WebKit on the main loop.
    bridge::Responder responder([queue = queue_, handle](bridge::CommandResult result) {
        queue->push([handle, text = frame_answer(result)] { handle->answer(text); });
    });

    std::string text;
    // A message that is not a string is parsed as empty text.
    if (jsc_value_is_string(value)) {
        gchar* raw = jsc_value_to_string(value);
        text = raw ? raw : "";
        g_free(raw);
    }
    auto message = parse_page_message(text);
    // A malformed message is answered with the parse error through the same responder, so the page
    // still gets a reply.
    if (!message) return responder.reject(message.error());

    bridge::Invocation call{std::move(message->command), std::move(message->args), std::move(responder)};
    // The caller check uses the URI the main view shows now, not anything the page sends, together
    // with the page's nonce. The label is always the main window's, the only view with the message
    // handler.
    const char* uri = main_view_ ? webkit_web_view_get_uri(main_view_) : nullptr;
    const Caller caller{app::kMainWindowLabel, uri ? uri : "", message->nonce};
    if (!is_trusted_caller(caller, secret_)) return refuse_call(std::move(call));
    route_call(std::move(call), ctx_, ops_);
}

// ---- the page's files -----------------------------------------------------------------

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    // As with script messages, exceptions stop here. The request is finished with an error so
    // WebKit does not wait on it.
    try {
        static_cast<Shell*>(self)->serve_scheme(request);
    } catch (const std::exception& e) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

void Shell::serve_scheme(WebKitURISchemeRequest* request) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // A null path is taken as the root.
    const std::string path = raw_path ? raw_path : "/";
    std::string body;
    std::string type;
    // The settings script is generated, not an embedded asset, so its path is matched before the
    // asset table is consulted.
    if (path == kSettingsScriptPath) {
        body = settings_js_;
        type = "text/javascript";
    } else {
        auto asset = app::serve_asset(context_.assets, path);
        if (!asset) {
            // An unknown path finishes with G_IO_ERROR_NOT_FOUND, carrying serve_asset's message.
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        body = std::move(asset->body);
        type = std::move(asset->content_type);
    }
    const auto size = static_cast<gint64>(body.size());
    // The body is moved into a heap string that the GBytes owns and deletes. The stream reads it
    // without a copy, even after this function returns.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // finish takes its own references; the three unrefs that follow drop only this function's.
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- navigation -----------------------------------------------------------------------

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    // Responses are left to WebKit's default handling. Requests for a new window are ignored, so a
    // link asking for one opens nothing.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The remaining types are navigation actions, whose decision carries the target request.
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // The main window only ever shows the program's own page, where the bridge lives; other
    // addresses go to the browser through "plugin:shell|open".
    if (!uri || !(is_own_page_uri(uri) || std::string_view(uri).starts_with("about:"))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // FALSE lets WebKit apply its default handling, which loads the address.
    return FALSE;
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    // A page that loads again starts with no listeners of its own.
    if (event == WEBKIT_LOAD_COMMITTED) shell->listeners_.clear();
    // The window probe waits for a finished load, when the page exists; start_probe makes later
    // loads do nothing once it has started.
    if (event == WEBKIT_LOAD_FINISHED) shell->start_probe();
}

// ---- start-up -------------------------------------------------------------------------

void Shell::create_web_context() {
    // Website data and cache go in per-user XDG folders.
    const std::string data = xdg_folder("XDG_DATA_HOME", ".local/share");
    const std::string cache = xdg_folder("XDG_CACHE_HOME", ".cache");
    std::error_code ec;
    // Only the data folder is created here; errors land in ec and are not checked.
    fs::create_directories(data, ec);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // Every request on kPageScheme is answered by serve_scheme from the settings script or the
    // embedded assets.
    webkit_web_context_register_uri_scheme(web_context_, kPageScheme.data(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Registering the scheme as secure and CORS-enabled lets the page be treated as a secure
    // context and make cross-origin requests to and from its own scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme.data());
    // Automation is allowed only when asked for. The session is then tied to the main window in
    // on_automation_started.
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", callback(on_automation_started), this);
    }
}

// The driver's session drives the window "main" itself: its first browsing context is that
// window's view; the program opens no other window for it.
void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    const auto& identity = app::app_config().identity;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(identity.product_name).c_str());
    // The version is split into at most three dot-separated fields. Missing fields stay 0, and
    // g_ascii_strtoull stops at the first non-digit: "2.5" gives 2.5.0 and "3.1.4-beta" gives
    // 3.1.4.
    guint64 parts[3] = {0, 0, 0};
    const std::string version(identity.version);
    gchar** fields = g_strsplit(version.c_str(), ".", 3);
    for (int i = 0; i < 3 && fields[i]; ++i) parts[i] = g_ascii_strtoull(fields[i], nullptr, 10);
    g_strfreev(fields);
    webkit_application_info_set_version(info, static_cast<guint64>(parts[0]), static_cast<guint64>(parts[1]),
                                        static_cast<guint64>(parts[2]));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     callback(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                         // The first create-web-view request gets the main view. Later ones, and
                         // any made while there is no main view, get null, so the session never
                         // creates a view of its own.
                         auto* shell = static_cast<Shell*>(data);
                         if (shell->automation_view_given_ || !shell->main_view_) return nullptr;
                         shell->automation_view_given_ = true;
                         return shell->main_view_;
                     }),
                     self);
}

ShellWindow& Shell::add_window(std::string label, GtkWindow* window, WebKitWebView* view) {
    // The entry is stored before its signals are connected, because the handlers keep &ref. It
    // keeps that address inside its unique_ptr until destroy erases it.
    auto entry = std::make_unique<ShellWindow>();
    entry->label = label;
    entry->window = window;
    entry->view = view;
    auto& ref = *entry;
    windows_[label] = std::move(entry);

    // Data for the destroy handler. The label is a copy because the ShellWindow it came from is
    // erased inside the handler. The destroy notify deletes this data when the handler is
    // disconnected along with the window.
    struct Closed {
        Shell* shell;
        std::string label;
    };
    g_signal_connect_data(
        window, "destroy", callback(+[](GtkWidget*, gpointer data) {
            auto* c = static_cast<Closed*>(data);
            // Losing the main window closes the page queue and clears main_view_, so queued
            // answers and events stop reaching a view that is gone.
            if (c->label == app::kMainWindowLabel) {
                c->shell->queue_->close();
                c->shell->main_view_ = nullptr;
            }
            // Erasing frees the ShellWindow that the press and motion handlers point at; those
            // handlers go with the destroyed view.
            c->shell->windows_.erase(c->label);
            // The program ends when its last window has closed.
            if (c->shell->windows_.empty() && c->shell->loop_) g_main_loop_quit(c->shell->loop_);
        }),
        new Closed{this, label}, [](gpointer data, GClosure*) { delete static_cast<Closed*>(data); }, GConnectFlags{});

    // Dragging starts from the press that the page answers with "start_dragging". A press on
    // the edge of a frameless window resizes it and never reaches the page.
    g_signal_connect(
        view, "button-press-event", callback(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
            auto* w = static_cast<ShellWindow*>(data);
            // Every press is recorded, including double clicks and other buttons, because the page
            // may answer any of them with start_dragging or start_resize.
            w->press = {true, e->button, static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time};
            // Only a single press of the primary button can start an edge resize; double and
            // triple clicks pass to the page.
            if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_PRIMARY) return FALSE;
            const auto edge = edge_under(*w, e->x, e->y);
            if (!edge) return FALSE;
            // Returning TRUE keeps this press from the page.
            gtk_window_begin_resize_drag(w->window, gdk_edge(*edge), static_cast<gint>(e->button),
                                         static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
            return TRUE;
        }),
        &ref);
    // The view must ask for pointer motion, or motion-notify-event would not fire for the edge
    // cursor.
    gtk_widget_add_events(GTK_WIDGET(view), GDK_POINTER_MOTION_MASK);
    g_signal_connect(
        view, "motion-notify-event", callback(+[](GtkWidget* widget, GdkEventMotion* e, gpointer data) -> gboolean {
            auto* w = static_cast<ShellWindow*>(data);
            const auto edge = edge_under(*w, e->x, e->y);
            GdkWindow* gdk = gtk_widget_get_window(widget);
            if (edge && gdk) {
                // A cursor is made on every move over the edge. The GdkWindow keeps its own
                // reference, so this one is dropped at once.
                GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge));
                gdk_window_set_cursor(gdk, c);
                if (c) g_object_unref(c);
                w->edge_cursor = true;
                return TRUE;
            }
            // Off the edge the page's own cursor comes back with its next move.
            if (w->edge_cursor && gdk) gdk_window_set_cursor(gdk, nullptr);
            w->edge_cursor = false;
            return FALSE;
        }),
        &ref);
    return ref;
}

void Shell::set_icons() {
    GList* icons = nullptr;
    // Only PNG icons are used. Each is decoded through a pixbuf loader, and one that fails to
    // decode is skipped instead of failing start-up.
    for (const auto& asset : context_.icons) {
        if (!asset.path.ends_with(".png")) continue;
        // serve_asset gets a one-entry table holding just this asset, so it looks up this file by
        // its own path.
        auto png = app::serve_asset(std::span(&asset, 1), asset.path);
        if (!png) continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->body.data()), png->body.size(),
                                    nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                icons = g_list_append(icons, g_object_ref(pixbuf));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    // The default icon list applies to windows made after this call, which is why start calls
    // set_icons before create_main_window.
    if (icons) gtk_window_set_default_icon_list(icons);
    // Drops the list's references; GTK has taken its own for the default list.
    g_list_free_full(icons, g_object_unref);
}

void Shell::create_main_window() {
    const app::WindowConfig* config = nullptr;
    for (const auto& w : context_.config->windows)
        if (w.label == app::kMainWindowLabel) config = &w;
    if (!config) return;  // the setup hook reports the missing window

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // A handler with replies lets each page call be answered through a WebKitScriptMessageReply,
    // which on_message wraps in a ReplyHandle.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vantrix", callback(on_script_message), this);
    // The page finds the bridge through a frozen, non-writable, non-configurable property, so
    // later script cannot replace it. It carries the handler name, the secret and the window's
    // label.
    const std::string ipc = fmt::format(
        "Object.defineProperty(window, \"__VANTRIX_IPC__\", {{ value: Object.freeze({{ transport: \"webkit\", "
        "handler: \"{}\", secret: \"{}\", label: \"{}\" }}), writable: false, configurable: false }});",
        kMessageHandler, secret_, config->label);
    const std::string own_pages = std::string(kPageOrigin) + "/*";
    // The allow list limits injection to the program's own origin in the top frame, so a page from
    // any other origin never receives the secret.
    const char* allow[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(ipc.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // The user content manager and the automation flag are construction properties of a web view,
    // so they are given here. The view holds its own reference to the content manager, so ours is
    // dropped right after.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                              content, "is-controlled-by-automation", automation_, nullptr));
    g_object_unref(content);
    main_view_ = view;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* win = GTK_WINDOW(window);
    gtk_window_set_title(win, std::string(config->title).c_str());
    gtk_window_set_default_size(win, config->inner_size.width, config->inner_size.height);
    GdkGeometry hints{};
    hints.min_width = config->min_inner_size.width;
    hints.min_height = config->min_inner_size.height;
    // Only a minimum size is given; the window has no maximum.
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(win, config->resizable);
    gtk_window_set_decorated(win, config->decorations);
    if (config->centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (config->transparent) {
        // An RGBA visual lets the desktop show through wherever the page paints nothing.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    // Only the main view gets the navigation policy and load handlers; windows from create_window
    // have neither.
    g_signal_connect(view, "decide-policy", callback(on_decide_policy), this);
    g_signal_connect(view, "load-changed", callback(on_load_changed), this);
    // Registered before the load starts, so setup_main_window finds "main" right after this
    // returns.
    add_window(std::string(config->label), win, view);

    // The start address is the page origin joined with the configured page path.
    const std::string start = fmt::format("{}/{}", kPageOrigin, config->page);
    webkit_web_view_load_uri(view, start.c_str());
    // A window configured as invisible is built and starts loading, but is not shown.
    if (config->visible) gtk_widget_show_all(window);
}

// The order matters. The web context and its scheme must exist before the main view is made on it,
// icons are set before any window, and the setup hook checks for the window create_main_window
// added.
void Shell::start() {
    create_web_context();
    set_icons();
    create_main_window();
    setup_main_window(MainWindowSetup{
        [this](std::string_view label) { return find(label) != nullptr; },
        [this](std::string_view label) -> std::expected<void, std::string> {
            ShellWindow* w = find(label);
            // The transparency step fails with this message when the labelled window has no web
            // view.
            if (!w || !WEBKIT_IS_WEB_VIEW(w->view))
                return std::unexpected(std::string("the window's webview offers no background colour"));
            // A fully transparent background lets an RGBA window show the desktop wherever the
            // page paints nothing.
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(w->view, &clear);
            return {};
        },
    });
}

int Shell::run() {
    loop_ = g_main_loop_new(nullptr, FALSE);
    // Only the destroy of the last window quits the loop, so it is run only while a window exists.
    // run returns 0 in every case.
    if (!windows_.empty()) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return 0;
}

// ---- window, webview and dialog operations -------------------------------------------

std::vector<std::string> GtkHost::window_labels() { return shell_.labels(); }

// Returns false only for an unknown label; an action GTK does nothing for still reports true.
bool GtkHost::window_action(WindowAction action, std::string_view label) {
    ShellWindow* w = shell_.find(label);
    if (!w) return false;
    switch (action) {
        case WindowAction::minimize: gtk_window_iconify(w->window); break;
        case WindowAction::maximize: gtk_window_maximize(w->window); break;
        case WindowAction::unmaximize: gtk_window_unmaximize(w->window); break;
        case WindowAction::toggle_maximize:
            if (gtk_window_is_maximized(w->window))
                gtk_window_unmaximize(w->window);
            else
                gtk_window_maximize(w->window);
            break;
        case WindowAction::close: gtk_window_close(w->window); break;
        case WindowAction::set_focus: gtk_window_present(w->window); break;
        case WindowAction::start_dragging:
            // Dragging needs a recorded press. Without one nothing happens, but the call still
            // reports true.
            if (w->press.valid)
                gtk_window_begin_move_drag(w->window, static_cast<gint>(w->press.button), w->press.x_root,
                                           w->press.y_root, w->press.time);
            break;
    }
    return true;
}

std::optional<bool> GtkHost::is_maximized(std::string_view label) {
    ShellWindow* w = shell_.find(label);
    if (!w) return std::nullopt;
    return gtk_window_is_maximized(w->window) != FALSE;
}

std::expected<void, std::string> GtkHost::create_window(const NewWindowOptions& o) {
    // An ordinary, decorated window on another site's page: no bridge, no events.
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(shell_.web_context()));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* win = GTK_WINDOW(window);
    gtk_window_set_title(win, o.title.c_str());
    gtk_window_set_default_size(win, o.width, o.height);
    gtk_window_set_resizable(win, o.resizable);
    if (o.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // add_window gives it the same destroy handling and press recording as the main window.
    shell_.add_window(o.label, win, view);
    webkit_web_view_load_uri(view, o.url.c_str());
    gtk_widget_show_all(window);
    return {};
}

bool GtkHost::start_resize(std::string_view label, ResizeDirection direction) {
    ShellWindow* w = shell_.find(label);
    if (!w) return false;
    // Resizing also relies on the last recorded press, and is skipped for a fixed-size window; a
    // known label still reports true.
    if (w->press.valid && gtk_window_get_resizable(w->window))
        gtk_window_begin_resize_drag(w->window, gdk_edge(direction), static_cast<gint>(w->press.button),
                                     w->press.x_root, w->press.y_root, w->press.time);
    return true;
}

void GtkHost::message_dialog(const MessageDialogOptions& o, MessageDone done) {
    using B = MessageDialogOptions::Buttons;
    using K = MessageDialogOptions::Kind;
    // Kinds other than error and warning show as information.
    const GtkMessageType type = o.kind == K::error     ? GTK_MESSAGE_ERROR
                                : o.kind == K::warning ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
    // The text is given as an argument, never as markup or a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        shell_.main_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", o.message.c_str());
    if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
    auto* box = GTK_DIALOG(dialog);
    // Every style except ok-only gets a reject button, labelled from the options or else with GTK
    // mnemonic defaults that depend on the style.
    if (o.buttons != B::ok)
        gtk_dialog_add_button(box,
                              o.reject_label ? o.reject_label->c_str() : (o.buttons == B::yes_no ? "_No" : "_Cancel"),
                              GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(box, o.accept_label ? o.accept_label->c_str() : (o.buttons == B::yes_no ? "_Yes" : "_OK"),
                          GTK_RESPONSE_ACCEPT);
    // Enter picks the accept button.
    gtk_dialog_set_default_response(box, GTK_RESPONSE_ACCEPT);
    // The callback moves to the heap and is freed by the destroy notify when the dialog is
    // destroyed after its first response. Any response but accept, closing the dialog included,
    // reports false.
    g_signal_connect_data(
        dialog, "response", callback(+[](GtkDialog* d, gint response, gpointer data) {
            (*static_cast<MessageDone*>(data))(response == GTK_RESPONSE_ACCEPT);
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        new MessageDone(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<MessageDone*>(data); },
        GConnectFlags{});
    gtk_widget_show_all(dialog);
}

void GtkHost::file_dialog(const FileDialogOptions& o, DialogDone done) {
    // save takes precedence over directory; with neither, the dialog opens files.
    const GtkFileChooserAction action = o.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    // A native chooser; an empty title is passed as null.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(o.title.empty() ? nullptr : o.title.c_str(),
                                                               shell_.main_window(), action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    if (o.save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (o.default_path) {
            // A default path names the folder and the file name the box starts with.
            const fs::path p(*o.default_path);
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            if (p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        }
    } else {
        // An open dialog takes the default path as its starting folder, not as a file.
        gtk_file_chooser_set_select_multiple(chooser, o.multiple);
        if (o.default_path) gtk_file_chooser_set_current_folder(chooser, o.default_path->c_str());
    }
    g_signal_connect_data(
        dialog, "response", callback(+[](GtkNativeDialog* d, gint response, gpointer data) {
            auto& finish = *static_cast<DialogDone*>(data);
            std::optional<std::vector<std::string>> chosen;
            // Cancelling or closing the dialog yields nullopt. Accepting yields a list, which
            // holds several names when multiple selection was allowed.
            if (response == GTK_RESPONSE_ACCEPT) {
                chosen.emplace();
                GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                for (GSList* n = names; n; n = n->next) chosen->push_back(static_cast<const char*>(n->data));
                g_slist_free_full(names, g_free);
            }
            finish(std::move(chosen));
            // Drops the reference gtk_file_chooser_native_new returned. The heap callback is freed
            // with the signal when the dialog goes.
            g_object_unref(d);
        }),
        new DialogDone(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<DialogDone*>(data); },
        GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void Shell::start_probe() {
    if (probe_started_ || !main_view_) return;
    // start_window_probe reports whether it started. On false, probe_started_ stays unset, so the
    // next finished load tries again.
    probe_started_ = start_window_probe(main_view_, [this] { return main_window(); });
}

}  // namespace

int run_window(const app::AppContext& context, const core::Settings& settings, platform::Facilities& facilities,
               bool automation) {
    // gtk_init_check reports a missing display instead of ending the process as gtk_init would, so
    // it can become a FatalError.
    if (!gtk_init_check(nullptr, nullptr))
        throw FatalError("cannot open a display for the window (without one, start `vantrix --serve`)");
    // The Shell lives in this stack frame for the whole main loop; run returns once the last
    // window has closed.
    Shell shell(context, settings, facilities, automation);
    shell.start();
    return shell.run();
}

}  // namespace vantrix::shell
