// Finds a top-level X window by its title, waits until a ready file exists, then prints the
// window's geometry as JSON and saves a PNG picture of it.
//
//   window_probe <title> <ready file> <picture.png> <time-out in ms>
//
// Or marks the display (a property of its root window) and finds the mark again: an X server
// that reset itself between two clients has lost it.
//
//   window_probe --mark <text>
//   window_probe --check-mark <text>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace {

std::string window_title(Display* dpy, Window w) {
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

std::optional<Window> find_window(Display* dpy, const std::string& title) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
            window_title(dpy, children[i]) == title)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

int mark(const char* mode, const std::string& text) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "window_probe: no display\n");
        return 1;
    }
    const Atom property = XInternAtom(dpy, "VANTRIX_DISPLAY_MARK", False);
    const Window root = DefaultRootWindow(dpy);
    int status = 0;
    if (std::strcmp(mode, "--mark") == 0) {
        XChangeProperty(dpy, root, property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        XSync(dpy, False);
    } else {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string found;
        if (XGetWindowProperty(dpy, root, property, 0, 1024, False, XA_STRING, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            found.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        if (found != text) {
            std::fprintf(stderr, "window_probe: the display lost its mark (found \"%s\"): the server reset\n",
                         found.c_str());
            status = 1;
        }
    }
    XCloseDisplay(dpy);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && (std::strcmp(argv[1], "--mark") == 0 || std::strcmp(argv[1], "--check-mark") == 0))
        return mark(argv[1], argv[2]);
    if (argc != 5) {
        std::fprintf(stderr, "usage: window_probe <title> <ready file> <picture.png> <time-out ms>\n");
        return 2;
    }
    const std::string title = argv[1];
    const std::filesystem::path ready = argv[2];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stol(argv[4]));
    // Windows come and go while the program starts; a window that vanished is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // The display may be briefly out of reach (a server between clients, or one still starting):
    // keep knocking until the deadline. XAUTHORITY's cookie makes it this test's own display.
    Display* dpy = nullptr;
    while (!(dpy = XOpenDisplay(nullptr)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!dpy) {
        std::fprintf(stderr, "window_probe: no display %s\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(DISPLAY unset)");
        return 1;
    }
    std::optional<Window> win;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!win) win = find_window(dpy, title);
        if (win && std::filesystem::exists(ready)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!win || !std::filesystem::exists(ready)) {
        std::fprintf(stderr, "window_probe: %s\n", win ? "the page never became ready" : "no window with that title");
        return 1;
    }
    XWindowAttributes a;
    XGetWindowAttributes(dpy, *win, &a);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, *win, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    // The screen as the user sees it, cut to the window: without a compositor the window's
    // transparent corners show as black.
    const int screen = DefaultScreen(dpy);
    cairo_surface_t* whole = cairo_xlib_surface_create(dpy, DefaultRootWindow(dpy), DefaultVisual(dpy, screen),
                                                       DisplayWidth(dpy, screen), DisplayHeight(dpy, screen));
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
    cairo_t* cr = cairo_create(picture);
    cairo_set_source_surface(cr, whole, -x, -y);
    cairo_paint(cr);
    cairo_destroy(cr);
    const cairo_status_t saved = cairo_surface_write_to_png(picture, argv[3]);
    cairo_surface_destroy(picture);
    cairo_surface_destroy(whole);
    std::printf(
        "{\"width\":%d,\"height\":%d,\"x\":%d,\"y\":%d,\"depth\":%d,\"screen_width\":%d,\"screen_height\":%d}\n",
        a.width, a.height, x, y, a.depth, DisplayWidth(dpy, DefaultScreen(dpy)),
        DisplayHeight(dpy, DefaultScreen(dpy)));
    XCloseDisplay(dpy);
    if (saved != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "window_probe: cannot save the picture: %s\n", cairo_status_to_string(saved));
        return 1;
    }
    return 0;
}
