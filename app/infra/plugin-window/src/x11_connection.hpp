#pragma once
// One Xlib connection of the editor-window layer, used on the main thread
// only. X errors on it never end the process: a process-wide handler, put in
// place by the first connection, records them per connection and passes the
// errors of other connections (a plug-in's own) on to the handler that was
// there before. `checked` runs requests, waits until the server has handled
// them and reports the first error they caused as text.

#include <X11/Xlib.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::plugin_window::x11 {

struct Atoms {
    Atom wm_protocols = 0;
    Atom wm_delete_window = 0;
    Atom utf8_string = 0;
    Atom net_wm_name = 0;
    Atom net_wm_state = 0;
    Atom net_wm_state_above = 0;
    Atom net_frame_extents = 0;
    Atom net_active_window = 0;
    Atom net_supporting_wm_check = 0;
    Atom xembed = 0;
    Atom xembed_info = 0;
};

class X11Connection {
public:
    // The display named, else the one $DISPLAY names. Fails with "cannot open
    // X display \"{name}\"" or "cannot open X display (DISPLAY is not set)".
    [[nodiscard]] static std::expected<std::unique_ptr<X11Connection>, std::string> open(
        const std::optional<std::string>& name);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    [[nodiscard]] Display* display() const noexcept { return display_; }
    [[nodiscard]] ::Window root() const noexcept { return root_; }
    [[nodiscard]] const Atoms& atoms() const noexcept { return atoms_; }

    // Runs `requests`, then waits for the server; the first X error they
    // caused, as "{X error text} in request {major code}".
    template <class Requests>
    std::expected<void, std::string> checked(Requests&& requests) {
        const unsigned long first = NextRequest(display_);
        requests();
        return sync_errors(first);
    }

    // Called by the process-wide handler.
    void record(const XErrorEvent& error);

private:
    struct RecordedError {
        unsigned long serial;
        unsigned char error_code;
        unsigned char request_code;
    };

    X11Connection(Display* display);
    std::expected<void, std::string> sync_errors(unsigned long first);

    Display* display_;
    ::Window root_;
    Atoms atoms_;
    std::vector<RecordedError> errors_;
};

// Properties as the X server holds them.
[[nodiscard]] std::vector<long> read_cardinals(Display* display, ::Window window, Atom property);
void set_utf8_name(const X11Connection& connection, ::Window window, std::string_view text);

} // namespace korvanel::plugin_window::x11
