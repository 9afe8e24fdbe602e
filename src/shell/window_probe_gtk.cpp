// The window test's probe: what the window and the page show once the page's first calls
// are answered, written to the file VANTRIX_SHELL_PROBE names. Only the window smoke test
// sets the variable.

#include "shell/window_probe_gtk.hpp"

#include "app/app_config.hpp"
#include "bridge/json.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

namespace vantrix::shell {
namespace {

// State shared by the whole asynchronous chain: start_window_probe allocates it, each WebKit and
// timeout callback receives it as user data, and the last timeout deletes it after closing the
// window. `seen` counts samples that showed the version; `attempts` counts samples taken while
// fewer than two had; `text` and `stored` keep the final sample for the report.
struct Probe {
    std::function<GtkWindow*()> main_window;
    WebKitWebView* view;
    std::string file;
    int attempts = 0;
    int seen = 0;
    std::string text;
    std::string stored;
};

// Declared ahead because probe_forged_call calls probe_done and the timeout in probe_sample calls
// probe_sample again.
void probe_sample(Probe* probe);
void probe_done(Probe* probe, const std::string& text, const std::string& stored, const std::string& forged);

// A call without the page's secret, as another page or origin would send it.
void probe_forged_call(Probe* probe) {
    // The message carries the nonce "forged" instead of the page's secret, so the report's
    // "forged" field holds either the handler's answer or the rejection message. If the evaluation
    // itself fails, the callback still reports, with an empty answer.
    webkit_web_view_call_async_javascript_function(
        probe->view,
        "try { return await window.webkit.messageHandlers.vantrix.postMessage("
        "JSON.stringify({ cmd: \"plugin:app|version\", args: {}, nonce: \"forged\" })); } "
        "catch (e) { return e.message; }",
        -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Probe*>(data);
            std::string answer;
            if (JSCValue* v =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                gchar* s = jsc_value_to_string(v);
                answer = s ? s : "";
                g_free(s);
                g_object_unref(v);
            }
            probe_done(p, p->text, p->stored, answer);
        },
        probe);
}
// At most 100 samples 200 ms apart, so the probe reports after about 20 seconds even if the
// version never appears.
constexpr int kProbeAttempts = 100;
constexpr guint kProbeIntervalMs = 200;

void probe_done(Probe* probe, const std::string& text, const std::string& stored, const std::string& forged) {
    // Asked now rather than stored, because the window may already be gone; then the report
    // carries an empty title, a size of 0 by 0, and decorated as true.
    GtkWindow* win = probe->main_window();
    gint width = 0, height = 0;
    if (win) gtk_window_get_size(win, &width, &height);
    bridge::Json report{{"title", win ? gtk_window_get_title(win) : ""},
                        {"width", width},
                        {"height", height},
                        {"decorated", win ? gtk_window_get_decorated(win) != FALSE : true},
                        {"uri", webkit_web_view_get_uri(probe->view) ? webkit_web_view_get_uri(probe->view) : ""},
                        {"text", text},
                        {"stored", stored},
                        {"forged", forged}};
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the storage update and the close.
    std::ofstream(probe->file) << bridge::to_json_text(report) << "\n";
    // Raises the stored start counter by one: a missing item reads as 0 and becomes "1", so the
    // next run's "stored" shows how many runs have already reported.
    webkit_web_view_evaluate_javascript(
        probe->view,
        "localStorage.setItem(\"vantrix-probe\", String(Number(localStorage.getItem(\"vantrix-probe\") || 0) + 1));",
        -1, nullptr, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer data) {
            auto* p = static_cast<Probe*>(data);
            // Give the storage a moment to reach disk, then end like a user closing the window.
            g_timeout_add(
                1000,
                +[](gpointer d) -> gboolean {
                    auto* q = static_cast<Probe*>(d);
                    if (GtkWindow* w = q->main_window()) gtk_window_close(w);
                    // The last use of the probe; no callback runs after this one, so freeing it
                    // here leaves nothing dangling.
                    delete q;
                    return G_SOURCE_REMOVE;
                },
                p);
        },
        probe);
}

void probe_sample(Probe* probe) {
    webkit_web_view_evaluate_javascript(
        probe->view,
        "JSON.stringify({ text: document.body ? document.body.innerText : \"\", stored: "
        "localStorage.getItem(\"vantrix-probe\") })",
        -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Probe*>(data);
            std::string text, stored;
            if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                gchar* s = jsc_value_to_string(v);
                // Parses without throwing, so text that is not JSON yields a non-object and both
                // fields stay empty.
                const auto j = bridge::Json::parse(s ? s : "", nullptr, false);
                g_free(s);
                g_object_unref(v);
                if (j.is_object()) {
                    text = j.value("text", "");
                    // On the first run the item is null, not a string, so `stored` stays empty.
                    if (j.contains("stored") && j["stored"].is_string()) stored = j["stored"].get<std::string>();
                }
            }
            // The page shows the shell's version once its first calls are answered; one more
            // sample lets the other answers settle.
            const auto version = std::string(app::app_config().identity.version);
            if (text.find(version) != std::string::npos) ++p->seen;
            // Because of the short-circuit, attempts only grow while the version has been seen
            // fewer than two times. Example: the version appears in samples 5 and 6, so the probe
            // reports after sample 6, roughly one second in, using that sample's text.
            if (p->seen >= 2 || ++p->attempts >= kProbeAttempts) {
                p->text = text;
                p->stored = stored;
                return probe_forged_call(p);
            }
            // Each timeout fires once and schedules the next evaluation, so exactly one sample is
            // ever in flight.
            g_timeout_add(
                kProbeIntervalMs,
                +[](gpointer d) -> gboolean {
                    probe_sample(static_cast<Probe*>(d));
                    return G_SOURCE_REMOVE;
                },
                p);
        },
        probe);
}

}  // namespace

bool start_window_probe(WebKitWebView* view, std::function<GtkWindow*()> main_window) {
    const char* file = std::getenv("VANTRIX_SHELL_PROBE");
    // An unset or empty variable or a missing view starts nothing, and the caller learns that from
    // false.
    if (!file || !*file || !view) return false;
    probe_sample(new Probe{std::move(main_window), view, file, 0, 0, {}, {}});
    return true;
}

}  // namespace vantrix::shell
