// Start-up: the application context is built on a thread of its own, then the window (or,
// with --serve, the loopback page transport) runs until the program ends.

#include "app/app_config.hpp"
#include "app/embedded.hpp"
#include "app/settings.hpp"
#include "platform/facilities.hpp"
#include "platform/process.hpp"
#include "shell/serve.hpp"
#include "shell/startup.hpp"
#include "shell/window_gtk.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

using namespace vantrix;

struct Options {
    bool serve = false;
    bool automation = false;
    std::uint16_t port = 0;
};

constexpr const char* kUsage =
    "usage: vantrix [--serve [--port N] | --automation]\n"
    "  (no option)   open the window\n"
    "  --automation  open the window for WebKitWebDriver, which starts the program so\n"
    "  --serve       serve the page on 127.0.0.1 and print its address\n"
    "  --port N      the port for --serve (0 or none: a free port)\n";

std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    bool port_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--serve") {
            o.serve = true;
        } else if (arg == "--automation") {
            o.automation = true;
        } else if (arg == "--port" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            unsigned port = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port > 65535) return std::nullopt;
            o.port = static_cast<std::uint16_t>(port);
            port_given = true;
        } else {
            return std::nullopt;
        }
    }
    if ((port_given && !o.serve) || (o.serve && o.automation)) return std::nullopt;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The program's children end with it, also when a signal ends it (the gateway, started
    // detached, and the programs started plainly are not its children in this sense).
    platform::end_runs_on_termination_signals();
    try {
        const core::Settings settings = core::load_settings();
        platform::Facilities facilities;
        const app::AppContext context = shell::create_context_on_own_thread(
            [] { return app::generate_context(app::embedded_page_assets(), app::embedded_icons()); });
        const int status = options->serve ? shell::run_serve(context, settings, facilities, options->port)
                                          : shell::run_window(context, settings, facilities, options->automation);
        // The process ends with the loop; commands still running do not hold it up, and the
        // children they wait for end with it.
        platform::end_running_runs();
        std::fflush(nullptr);
        std::_Exit(status);
    } catch (const shell::FatalError& e) {
        platform::end_running_runs();
        std::fprintf(stderr, "%s\n", e.what());
        return shell::kFatalExitStatus;
    } catch (const std::exception& e) {
        platform::end_running_runs();
        std::fprintf(stderr, "running the application failed: %s\n", e.what());
        return shell::kFatalExitStatus;
    }
}
