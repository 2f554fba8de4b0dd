#pragma once
// The test's own connection to the X display $DISPLAY names: windows it makes
// (a "main" window), and window facts read back from the server rather than
// from the layer under test (tree, geometry, names, properties, size hints,
// pixels), clicks and close requests sent as the server would deliver them.
// X errors on it are tolerated and counted; the errors of other connections
// go on to the handler that was in place (whichever of the two was first).
// One thread at a time; without a display `available` is false.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::plugin_window::testing {

class TestDisplay {
public:
    struct Geometry {
        int x = 0; // relative to the parent
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    };

    TestDisplay() {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') return;
        display_ = XOpenDisplay(nullptr);
        if (display_ != nullptr) tolerate_errors_of(display_);
    }
    ~TestDisplay() {
        if (display_ == nullptr) return;
        for (const Window window : made_) XDestroyWindow(display_, window);
        XSync(display_, False);
        forget(display_);
        XCloseDisplay(display_);
    }
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    [[nodiscard]] bool available() const noexcept { return display_ != nullptr; }
    [[nodiscard]] Display* display() const noexcept { return display_; }
    [[nodiscard]] Window root() const { return DefaultRootWindow(display_); }

    // A mapped top-level window, destroyed with this object.
    Window make_window(int x, int y, unsigned width, unsigned height) {
        const Window window = XCreateSimpleWindow(display_, root(), x, y, width, height, 0, 0, 0x303030);
        XMapWindow(display_, window);
        XSync(display_, False);
        made_.push_back(window);
        return window;
    }
    void destroy(Window window) {
        XDestroyWindow(display_, window);
        XSync(display_, False);
        std::erase(made_, window);
    }

    [[nodiscard]] std::vector<Window> children(Window parent) {
        XSync(display_, False);
        Window root_window = 0, parent_window = 0, *list = nullptr;
        unsigned count = 0;
        std::vector<Window> found;
        if (XQueryTree(display_, parent, &root_window, &parent_window, &list, &count) != 0 && list != nullptr) {
            found.assign(list, list + count);
            XFree(list);
        }
        return found;
    }
    [[nodiscard]] std::optional<Window> parent_of(Window child) {
        XSync(display_, False);
        Window root_window = 0, parent_window = 0, *list = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, child, &root_window, &parent_window, &list, &count) == 0) return std::nullopt;
        if (list != nullptr) XFree(list);
        return parent_window;
    }
    [[nodiscard]] std::optional<Geometry> geometry(Window window) {
        XSync(display_, False);
        Window root_window = 0;
        Geometry found;
        unsigned border = 0, depth = 0;
        if (XGetGeometry(display_, window, &root_window, &found.x, &found.y, &found.width, &found.height, &border,
                         &depth) == 0) {
            return std::nullopt;
        }
        return found;
    }
    [[nodiscard]] std::optional<std::pair<int, int>> screen_position(Window window) {
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(display_, window, root(), 0, 0, &x, &y, &child)) return std::nullopt;
        return std::pair{x, y};
    }
    [[nodiscard]] bool exists(Window window) {
        XSync(display_, False);
        XWindowAttributes attributes{};
        const unsigned long before = errors_;
        const bool found = XGetWindowAttributes(display_, window, &attributes) != 0;
        XSync(display_, False);
        return found && errors_ == before;
    }
    [[nodiscard]] bool viewable(Window window) {
        XSync(display_, False);
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    [[nodiscard]] std::string fetch_name(Window window) {
        char* name = nullptr;
        std::string found;
        if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
            found = name;
            XFree(name);
        }
        return found;
    }
    [[nodiscard]] std::string utf8_name(Window window) {
        return property_text(window, atom("_NET_WM_NAME"));
    }
    // The top-level windows (children of the root) named `title`.
    [[nodiscard]] std::vector<Window> top_levels_named(std::string_view title) {
        std::vector<Window> named;
        for (const Window window : children(root())) {
            if (fetch_name(window) == title) named.push_back(window);
        }
        return named;
    }

    [[nodiscard]] Atom atom(const char* name) { return XInternAtom(display_, name, False); }
    [[nodiscard]] std::vector<Atom> atoms(Window window, const char* property) {
        std::vector<Atom> found;
        for (const long value : cardinals(window, atom(property))) found.push_back(static_cast<Atom>(value));
        return found;
    }
    [[nodiscard]] std::optional<Window> transient_for(Window window) {
        Window owner = 0;
        if (XGetTransientForHint(display_, window, &owner) == 0) return std::nullopt;
        return owner;
    }
    [[nodiscard]] XSizeHints size_hints(Window window) {
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(display_, window, &hints, &supplied) == 0) hints.flags = 0;
        return hints;
    }
    // The colour at (x, y) of a viewable window, as 0xRRGGBB.
    [[nodiscard]] std::uint32_t colour_at(Window window, int x, int y) {
        XSync(display_, False);
        XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0xFFFFFFFF;
        XColor colour{};
        colour.pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        XQueryColor(display_, DefaultColormap(display_, DefaultScreen(display_)), &colour);
        return (std::uint32_t{colour.red} >> 8) << 16 | (std::uint32_t{colour.green} >> 8) << 8 |
               (std::uint32_t{colour.blue} >> 8);
    }
    [[nodiscard]] Window input_focus() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus;
    }

    // A press and a release of the first button, delivered to whoever selected them on `window`.
    void click(Window window) {
        for (const int type : {ButtonPress, ButtonRelease}) {
            XEvent event{};
            event.xbutton.type = type;
            event.xbutton.window = window;
            event.xbutton.root = root();
            event.xbutton.button = Button1;
            event.xbutton.same_screen = True;
            event.xbutton.x = event.xbutton.y = 2;
            XSendEvent(display_, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        }
        XSync(display_, False);
    }
    // What a window manager sends when the user clicks the close button.
    void send_delete_window(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XSync(display_, False);
    }
    // As a window manager or the user would move and resize another client's window.
    void move_resize(Window window, int x, int y, unsigned width, unsigned height) {
        XMoveResizeWindow(display_, window, x, y, width, height);
        XSync(display_, False);
    }

    [[nodiscard]] unsigned long errors() const noexcept { return errors_; }

private:
    std::vector<long> cardinals(Window window, Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> values;
        if (XGetWindowProperty(display_, window, property, 0, 64, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr) {
            if (format == 32) values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
            XFree(data);
        }
        return values;
    }
    std::string property_text(Window window, Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(display_, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr) {
            if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        return text;
    }

    struct Tolerance {
        std::mutex mutex;
        std::vector<std::pair<Display*, TestDisplay*>> displays;
        XErrorHandler previous = nullptr;
        bool installed = false;
    };
    static Tolerance& tolerance() {
        static Tolerance* const kept = new Tolerance; // the handler may run until the process ends
        return *kept;
    }
    static int on_error(Display* display, XErrorEvent* error) {
        XErrorHandler previous = nullptr;
        {
            std::lock_guard lock(tolerance().mutex);
            for (const auto& [known, test] : tolerance().displays) {
                if (known == display) {
                    ++test->errors_;
                    return 0;
                }
            }
            previous = tolerance().previous;
        }
        return previous != nullptr ? previous(display, error) : 0;
    }
    void tolerate_errors_of(Display* display) {
        std::lock_guard lock(tolerance().mutex);
        if (!tolerance().installed) {
            tolerance().previous = XSetErrorHandler(on_error);
            tolerance().installed = true;
        }
        tolerance().displays.emplace_back(display, this);
    }
    static void forget(Display* display) {
        std::lock_guard lock(tolerance().mutex);
        std::erase_if(tolerance().displays, [&](const auto& known) { return known.first == display; });
    }

    Display* display_ = nullptr;
    std::vector<Window> made_;
    unsigned long errors_ = 0;
};

} // namespace korvanel::plugin_window::testing
