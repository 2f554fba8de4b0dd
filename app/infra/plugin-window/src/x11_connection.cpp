/*
 * Wraps an Xlib display connection with its interned atoms and makes errors of its requests
 * available to the caller. Xlib reports errors through one handler per process, so a routing table
 * finds the connection for a display and passes other displays on to the earlier handler. Each
 * connection collects its errors until sync_errors picks the relevant one and clears the list. Two
 * helpers read and write window properties.
 */
#include "x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace korvanel::plugin_window::x11 {

namespace {

// The connections whose errors are recorded, and the handler that was in
// place before ours. Xlib keeps one handler per process.
struct ErrorRouting {
    std::mutex mutex;
    std::vector<std::pair<Display*, X11Connection*>> connections;
    XErrorHandler previous = nullptr;
    bool installed = false;
};

ErrorRouting& error_routing() {
    static ErrorRouting* const routing = new ErrorRouting; // handlers may run until the process ends
    return *routing;
}

int route_x_error(Display* display, XErrorEvent* error) {
    ErrorRouting& routing = error_routing();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(routing.mutex);
        for (const auto& [known, connection] : routing.connections) {
            if (known == display) {
                // Runs with the routing mutex held, so record() must not open or close a
                // connection, which would lock it again.
                connection->record(*error);
                return 0;
            }
        }
        // Copied so that the foreign handler runs without the mutex.
        previous = routing.previous;
    }
    return previous != nullptr ? previous(display, error) : 0;
}

void route_errors_of(Display* display, X11Connection* connection) {
    ErrorRouting& routing = error_routing();
    std::lock_guard lock(routing.mutex);
    // Installed once only. A second XSetErrorHandler would return route_x_error itself as the
    // previous handler, and an error on an unknown display would then call it without end.
    if (!routing.installed) {
        routing.previous = XSetErrorHandler(route_x_error);
        routing.installed = true;
    }
    routing.connections.emplace_back(display, connection);
}

void stop_routing_errors_of(Display* display) {
    ErrorRouting& routing = error_routing();
    std::lock_guard lock(routing.mutex);
    std::erase_if(routing.connections, [&](const auto& known) { return known.first == display; });
}

// False asks the server to create a name it does not know yet, instead of answering None.
Atom intern(Display* display, const char* name) { return XInternAtom(display, name, False); }

} // namespace

std::expected<std::unique_ptr<X11Connection>, std::string> X11Connection::open(const std::optional<std::string>& name) {
    std::string shown;
    if (name) {
        // A given name wins over DISPLAY, and an empty DISPLAY counts as not set.
        shown = *name;
    } else if (const char* variable = std::getenv("DISPLAY"); variable != nullptr && *variable != '\0') {
        shown = variable;
    } else {
        return std::unexpected(std::string("cannot open X display (DISPLAY is not set)"));
    }
    Display* display = XOpenDisplay(shown.c_str());
    if (display == nullptr) return std::unexpected("cannot open X display \"" + shown + "\"");
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    atoms_.wm_protocols = intern(display, "WM_PROTOCOLS");
    atoms_.wm_delete_window = intern(display, "WM_DELETE_WINDOW");
    atoms_.utf8_string = intern(display, "UTF8_STRING");
    atoms_.net_wm_name = intern(display, "_NET_WM_NAME");
    atoms_.net_wm_state = intern(display, "_NET_WM_STATE");
    atoms_.net_wm_state_above = intern(display, "_NET_WM_STATE_ABOVE");
    atoms_.net_frame_extents = intern(display, "_NET_FRAME_EXTENTS");
    atoms_.net_active_window = intern(display, "_NET_ACTIVE_WINDOW");
    atoms_.net_supporting_wm_check = intern(display, "_NET_SUPPORTING_WM_CHECK");
    atoms_.xembed = intern(display, "_XEMBED");
    atoms_.xembed_info = intern(display, "_XEMBED_INFO");
    route_errors_of(display, this);
}

X11Connection::~X11Connection() {
    // Waits for outstanding errors while this object can still record them. Routing ends before
    // the display is closed, so the table does not keep a pointer that a later display might
    // reuse.
    XSync(display_, False);
    stop_routing_errors_of(display_);
    XCloseDisplay(display_);
}

void X11Connection::record(const XErrorEvent& error) {
    errors_.push_back({error.serial, error.error_code, error.request_code});
}

// `first` is the serial of the earliest request the caller asks about. With `first` 120 and
// recorded serials 118, 121 and 125, the answer describes 121 and all three are dropped.
std::expected<void, std::string> X11Connection::sync_errors(unsigned long first) {
    // Returns once the server has handled each request sent so far, so their errors have gone
    // through the handler by then.
    XSync(display_, False);
    const auto found = std::find_if(errors_.begin(), errors_.end(),
                                    [&](const RecordedError& error) { return error.serial >= first; });
    std::optional<RecordedError> failed;
    // Copied, because `found` points into the list that is cleared next.
    if (found != errors_.end()) failed = *found;
    errors_.clear(); // earlier ones belong to requests whose failure nobody asked about
    if (!failed) return {};
    char text[256] = {};
    XGetErrorText(display_, failed->error_code, text, sizeof text);
    return std::unexpected(std::string(text) + " in request " + std::to_string(failed->request_code));
}

std::vector<long> read_cardinals(Display* display, ::Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    // Reads at most 64 units of 32 bits from the start of the property; anything longer is cut
    // off.
    if (XGetWindowProperty(display, window, property, 0, 64, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            // Xlib delivers format 32 items as an array of long, even where long has 64 bits, so
            // `count` is a number of longs. Other formats and absent properties give an empty
            // result.
            const long* longs = reinterpret_cast<const long*>(data);
            values.assign(longs, longs + count);
        }
        XFree(data);
    }
    return values;
}

void set_utf8_name(const X11Connection& connection, ::Window window, std::string_view text) {
    // Format 8 makes the length a byte count, so the text needs no terminating zero. The request
    // is only queued here; a failure shows up at a later sync_errors.
    XChangeProperty(connection.display(), window, connection.atoms().net_wm_name, connection.atoms().utf8_string, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
}

} // namespace korvanel::plugin_window::x11
