/*
 * Gives tests their own X connection, through which they make windows, read back what the server
 * knows of them, and send them events. Each TestDisplay lists its connection with a process-wide
 * error handler, so a request on a window that has gone adds to that connection's count and does
 * not reach Xlib's default handler, which ends the process. Queries report such failures as an
 * empty result, a nullopt or false. Many methods call XSync, which waits until the server has
 * handled this connection's requests and their errors have been delivered. Without a display the
 * object can still be built, but available() must be checked before the window methods are used.
 */
#include "korvanel/plugin_window/testing/x11_test_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <mutex>

namespace korvanel::plugin_window::testing {

namespace {

// The test connections whose errors are tolerated, and the handler that was
// in place before (the layer's, when it came first).
struct Tolerance {
    std::mutex mutex;
    // Each counter points into a Connection, so its pair must leave this list before that
    // Connection is destroyed.
    std::vector<std::pair<Display*, unsigned long*>> displays;
    XErrorHandler previous = nullptr;
    bool installed = false;
};

Tolerance& tolerance() {
    static Tolerance* const kept = new Tolerance; // the handler may run until the process ends
    return *kept;
}

// Counts and swallows an error from a listed connection and hands one from another connection to
// the handler that was there before. The lock is released before that handler is called, so
// foreign code does not run under it.
int tolerate(Display* display, XErrorEvent* error) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(tolerance().mutex);
        for (const auto& [known, count] : tolerance().displays) {
            if (known == display) {
                ++*count;
                return 0;
            }
        }
        previous = tolerance().previous;
    }
    return previous != nullptr ? previous(display, error) : 0;
}

// An X server resets when its last client goes and refuses connections
// meanwhile, so one test's end could cost the next test its display. One
// connection stays open for the life of the process to keep it up.
void keep_server_up() {
    static Display* const kept = XOpenDisplay(nullptr);
    (void)kept;
}

} // namespace

struct TestDisplay::Connection {
    Display* display = nullptr;
    std::vector<XWindow> made;
    unsigned long errors = 0;

    Atom atom(const char* name) const { return XInternAtom(display, name, False); }

    // Reads at most 64 items. Xlib hands format 32 data back as an array of long, even where long
    // has 64 bits, which is why the buffer is read as long and not as a 32-bit type. A property
    // that is absent or has another format gives an empty vector.
    std::vector<long> cardinals(XWindow window, Atom property) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> values;
        if (XGetWindowProperty(display, window, property, 0, 64, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr) {
            if (format == 32) values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
            XFree(data);
        }
        return values;
    }
    // The length is asked for in units of four bytes, so 1 << 20 allows 4 MiB of text. Data that
    // is not in 8-bit items is ignored.
    std::string text(XWindow window, Atom property) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string found;
        if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr) {
            if (format == 8) found.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        return found;
    }
};

// Leaves the display null when DISPLAY is unset or empty, or when the server refuses the
// connection, so a test can ask available() and skip.
TestDisplay::TestDisplay() : connection_(std::make_unique<Connection>()) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return;
    keep_server_up();
    connection_->display = XOpenDisplay(nullptr);
    if (connection_->display == nullptr) return;
    std::lock_guard lock(tolerance().mutex);
    // The handler goes in once per process. Installing it again would store tolerate as its own
    // predecessor, and an error from an unlisted connection would then recurse without end.
    if (!tolerance().installed) {
        tolerance().previous = XSetErrorHandler(tolerate);
        tolerance().installed = true;
    }
    tolerance().displays.emplace_back(connection_->display, &connection_->errors);
}

TestDisplay::~TestDisplay() {
    Display* display = connection_->display;
    if (display == nullptr) return;
    for (const XWindow window : connection_->made) XDestroyWindow(display, window);
    // The sync comes while the connection is still listed, so an error from destroying a window
    // that is already gone is counted here and not passed to the earlier handler.
    XSync(display, False);
    {
        std::lock_guard lock(tolerance().mutex);
        std::erase_if(tolerance().displays, [&](const auto& known) { return known.first == display; });
    }
    XCloseDisplay(display);
}

// The window methods use the display without testing it, so they need this to be true.
bool TestDisplay::available() const noexcept { return connection_->display != nullptr; }

XWindow TestDisplay::root() const { return DefaultRootWindow(connection_->display); }

// The count covers errors that have arrived so far. A request still on its way shows up after the
// next sync.
unsigned long TestDisplay::errors() const noexcept { return connection_->errors; }

XWindow TestDisplay::make_window(int x, int y, unsigned width, unsigned height) {
    Display* display = connection_->display;
    const XWindow window = XCreateSimpleWindow(display, root(), x, y, width, height, 0, 0, 0x303030);
    XMapWindow(display, window);
    // Once the sync returns, the server has created the window, so its id can be used from another
    // connection.
    XSync(display, False);
    connection_->made.push_back(window);
    return window;
}

void TestDisplay::destroy(XWindow window) {
    XDestroyWindow(connection_->display, window);
    XSync(connection_->display, False);
    // Forgetting the window here keeps the destructor from destroying it a second time.
    std::erase(connection_->made, window);
}

// The order is the server's stacking order, bottom to top. A window without children and a failed
// query both give an empty vector.
std::vector<XWindow> TestDisplay::children(XWindow parent) {
    Display* display = connection_->display;
    XSync(display, False);
    ::Window root_window = 0, parent_window = 0, *list = nullptr;
    unsigned count = 0;
    std::vector<XWindow> found;
    if (XQueryTree(display, parent, &root_window, &parent_window, &list, &count) != 0 && list != nullptr) {
        found.assign(list, list + count);
        XFree(list);
    }
    return found;
}

// The child list is fetched as part of the query and must be freed even though it is not used. The
// root window has no parent, so asking for it gives 0 and not nullopt.
std::optional<XWindow> TestDisplay::parent_of(XWindow child) {
    Display* display = connection_->display;
    XSync(display, False);
    ::Window root_window = 0, parent_window = 0, *list = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, child, &root_window, &parent_window, &list, &count) == 0) return std::nullopt;
    if (list != nullptr) XFree(list);
    return parent_window;
}

// The position is relative to the parent window, and the size leaves the border out. Use
// screen_position for root coordinates.
std::optional<TestDisplay::Geometry> TestDisplay::geometry(XWindow window) {
    Display* display = connection_->display;
    XSync(display, False);
    ::Window root_window = 0;
    Geometry found;
    unsigned border = 0, depth = 0;
    if (XGetGeometry(display, window, &root_window, &found.x, &found.y, &found.width, &found.height, &border, &depth) ==
        0) {
        return std::nullopt;
    }
    return found;
}

std::optional<std::pair<int, int>> TestDisplay::screen_position(XWindow window) {
    int x = 0, y = 0;
    ::Window child = 0;
    // Translating the window's own origin takes the offsets of its ancestors into account, however
    // deep it is nested.
    if (!XTranslateCoordinates(connection_->display, window, root(), 0, 0, &x, &y, &child)) return std::nullopt;
    return std::pair{x, y};
}

bool TestDisplay::exists(XWindow window) {
    Display* display = connection_->display;
    XSync(display, False);
    // The sync above has delivered errors from earlier requests, so a change in the count after
    // this point belongs to the query below.
    const unsigned long before = connection_->errors;
    XWindowAttributes attributes{};
    const bool found = XGetWindowAttributes(display, window, &attributes) != 0;
    XSync(display, False);
    return found && connection_->errors == before;
}

bool TestDisplay::viewable(XWindow window) {
    XSync(connection_->display, False);
    XWindowAttributes attributes{};
    // IsViewable needs the ancestors to be mapped too. A mapped child of an unmapped parent
    // therefore gives false.
    return XGetWindowAttributes(connection_->display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

std::string TestDisplay::fetch_name(XWindow window) {
    char* name = nullptr;
    std::string found;
    if (XFetchName(connection_->display, window, &name) != 0 && name != nullptr) {
        found = name;
        XFree(name);
    }
    return found;
}

// Reads the _NET_WM_NAME property, while fetch_name reads the older WM_NAME. The two are set
// separately and may differ.
std::string TestDisplay::utf8_name(XWindow window) { return connection_->text(window, connection_->atom("_NET_WM_NAME")); }

std::vector<XWindow> TestDisplay::top_levels_named(std::string_view title) {
    std::vector<XWindow> named;
    // Looks at direct children of the root only, so a window that a window manager has put inside
    // a frame is not found by its own title.
    for (const XWindow window : children(root())) {
        if (fetch_name(window) == title) named.push_back(window);
    }
    return named;
}

// For properties whose items are atoms. Each value is turned back into its name by the server, in
// the order stored and up to the 64 items that cardinals reads.
std::vector<std::string> TestDisplay::atom_names(XWindow window, const char* property) {
    std::vector<std::string> names;
    for (const long value : connection_->cardinals(window, connection_->atom(property))) {
        if (char* name = XGetAtomName(connection_->display, static_cast<Atom>(value))) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

std::optional<XWindow> TestDisplay::transient_for(XWindow window) {
    ::Window owner = 0;
    if (XGetTransientForHint(connection_->display, window, &owner) == 0) return std::nullopt;
    return owner;
}

TestDisplay::SizeLimits TestDisplay::size_limits(XWindow window) {
    XSizeHints hints{};
    long supplied = 0;
    SizeLimits limits;
    if (XGetWMNormalHints(connection_->display, window, &hints, &supplied) == 0) return limits;
    // A limit counts only when its flag is set. Otherwise the fields carry no meaning and the
    // limit keeps its default.
    if ((hints.flags & PMinSize) != 0) limits.min = std::pair{hints.min_width, hints.min_height};
    if ((hints.flags & PMaxSize) != 0) limits.max = std::pair{hints.max_width, hints.max_height};
    return limits;
}

std::uint32_t TestDisplay::colour_at(XWindow window, int x, int y) {
    Display* display = connection_->display;
    XSync(display, False);
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    // A real colour is at most 0xFFFFFF, so this value cannot be mistaken for one.
    if (image == nullptr) return 0xFFFFFFFF;
    XColor colour{};
    colour.pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    XQueryColor(display, DefaultColormap(display, DefaultScreen(display)), &colour);
    // XQueryColor gives 16 bits a channel and the upper eight are kept, so 0x3030 becomes 0x30.
    return (std::uint32_t{colour.red} >> 8) << 16 | (std::uint32_t{colour.green} >> 8) << 8 |
           (std::uint32_t{colour.blue} >> 8);
}

std::vector<std::uint32_t> TestDisplay::pixels(XWindow window) {
    Display* display = connection_->display;
    XSync(display, False);
    XWindowAttributes attributes{};
    // XGetImage fails on a window that is not viewable, so that case is answered before asking. A
    // window reaching past the screen can still fail there, which the null check covers.
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return {};
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    // A true-colour visual: each channel is a mask of the pixel value.
    const auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint32_t {
        if (mask == 0) return 0;
        const int shift = std::countr_zero(mask);
        const unsigned long top = mask >> shift;
        // Scales the channel to 0..255 whatever its width. With a mask of 0xF800 the shift is 11
        // and the top value 31, so 31 becomes 255 and 16 becomes 131. An eight-bit channel comes
        // out unchanged.
        return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / top);
    };
    std::vector<std::uint32_t> found;
    found.reserve(static_cast<std::size_t>(attributes.width) * static_cast<std::size_t>(attributes.height));
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Packed row by row as 0xRRGGBB, with the window's width as the row length.
            found.push_back(channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
                            channel(pixel, image->blue_mask));
        }
    }
    XDestroyImage(image);
    return found;
}

std::vector<long> TestDisplay::cardinals(XWindow window, const char* property) {
    XSync(connection_->display, False);
    return connection_->cardinals(window, connection_->atom(property));
}

// The answer need not be a window: X also reports None (0) or PointerRoot (1) here.
XWindow TestDisplay::input_focus() {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(connection_->display, &focus, &revert);
    return focus;
}

// Sends a synthetic press and release at (2, 2) inside the window. The real pointer and button
// state do not change, and the receiver sees the events marked as sent by a client.
void TestDisplay::click(XWindow window) {
    Display* display = connection_->display;
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.window = window;
        event.xbutton.root = root();
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        event.xbutton.x = event.xbutton.y = 2;
        // With propagation on, an event that no client selected on this window is offered to its
        // ancestors.
        XSendEvent(display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    XSync(display, False);
}

// Asks for a close the way a window manager does, leaving the owner to act on it, where destroy
// removes the window outright.
void TestDisplay::send_delete_window(XWindow window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = connection_->atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(connection_->atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask makes the server deliver the message to the client that created the
    // window, whatever events that client selected.
    XSendEvent(connection_->display, window, False, NoEventMask, &event);
    XSync(connection_->display, False);
}

void TestDisplay::move_resize(XWindow window, int x, int y, unsigned width, unsigned height) {
    XMoveResizeWindow(connection_->display, window, x, y, width, height);
    XSync(connection_->display, False);
}

} // namespace korvanel::plugin_window::testing
