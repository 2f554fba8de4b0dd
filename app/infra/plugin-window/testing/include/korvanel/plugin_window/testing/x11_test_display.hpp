#pragma once
// The test's own connection to the X display $DISPLAY names: windows it makes
// (a "main" window), and window facts read back from the server rather than
// from the layer under test (tree, geometry, names, properties, size hints,
// pixels), clicks and close requests sent as the server would deliver them.
// X errors on it are tolerated and counted; the errors of other connections
// go on to the handler that was in place (whichever of the two was first).
// The first one also leaves a connection open until the process ends, so the
// server does not reset (and refuse connections) between two tests. The X
// headers stay out of this one (their macros clash with test code).
// One thread at a time; without a display `available` is false.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvanel::plugin_window::testing {

using XWindow = std::uint64_t;

class TestDisplay {
public:
    struct Geometry {
        int x = 0; // relative to the parent
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    };
    // WM_NORMAL_HINTS' minimum and maximum size, where set.
    struct SizeLimits {
        std::optional<std::pair<int, int>> min;
        std::optional<std::pair<int, int>> max;
    };

    TestDisplay();
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    [[nodiscard]] bool available() const noexcept;
    [[nodiscard]] XWindow root() const;

    // A mapped top-level window, destroyed with this object.
    XWindow make_window(int x, int y, unsigned width, unsigned height);
    void destroy(XWindow window);

    [[nodiscard]] std::vector<XWindow> children(XWindow parent);
    [[nodiscard]] std::optional<XWindow> parent_of(XWindow child);
    [[nodiscard]] std::optional<Geometry> geometry(XWindow window);
    [[nodiscard]] std::optional<std::pair<int, int>> screen_position(XWindow window);
    [[nodiscard]] bool exists(XWindow window);
    [[nodiscard]] bool viewable(XWindow window);

    // WM_NAME and _NET_WM_NAME.
    [[nodiscard]] std::string fetch_name(XWindow window);
    [[nodiscard]] std::string utf8_name(XWindow window);
    // The top-level windows (children of the root) whose WM_NAME is `title`.
    [[nodiscard]] std::vector<XWindow> top_levels_named(std::string_view title);
    // The names of the atoms an ATOM list property holds.
    [[nodiscard]] std::vector<std::string> atom_names(XWindow window, const char* property);
    [[nodiscard]] std::optional<XWindow> transient_for(XWindow window);
    [[nodiscard]] SizeLimits size_limits(XWindow window);
    // The colour at (x, y) of a viewable window, as 0xRRGGBB.
    [[nodiscard]] std::uint32_t colour_at(XWindow window, int x, int y);
    // Every pixel of a viewable window as 0xRRGGBB, row by row; empty when it
    // cannot be read.
    [[nodiscard]] std::vector<std::uint32_t> pixels(XWindow window);
    // The values of a 32-bit property, whatever its type.
    [[nodiscard]] std::vector<long> cardinals(XWindow window, const char* property);
    [[nodiscard]] XWindow input_focus();

    // A press and a release of the first button, delivered to whoever selected them on `window`.
    void click(XWindow window);
    // What a window manager sends when the user clicks the close button.
    void send_delete_window(XWindow window);
    // As a window manager or the user would move and resize another client's window.
    void move_resize(XWindow window, int x, int y, unsigned width, unsigned height);

    [[nodiscard]] unsigned long errors() const noexcept;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace korvanel::plugin_window::testing
