#pragma once
// The header bar of a floating editor window as X windows: a strip along the
// top of the window holding the title and the clear and learn buttons, laid
// out in points (28 high; title from x 10, 428 wide at a 640-point bar; clear
// at 444, 72 wide; learn at 522, 108 wide; both 20 high) times the scale, the
// title growing and the buttons keeping their distance to the right edge as
// the bar changes width. Text is drawn with Xft and cut at its tail to fit;
// each text shown is also the window's _NET_WM_NAME. A click is a press and a
// release of the first button on the same button window; a disabled clear
// button takes none. Main thread only, with its connection.

#include "korvanel/plugin_window/plugin_window_host.hpp"

#include "x11_connection.hpp"

#include <X11/Xft/Xft.h>

#include <cstdint>
#include <string>

namespace korvanel::plugin_window::x11 {

// The font and colours every bar of one connection draws with.
class HeaderBarStyle {
public:
    HeaderBarStyle(const X11Connection& connection, double scale);
    ~HeaderBarStyle();
    HeaderBarStyle(const HeaderBarStyle&) = delete;
    HeaderBarStyle& operator=(const HeaderBarStyle&) = delete;

    [[nodiscard]] std::uint32_t points(double value) const;

    const X11Connection& connection;
    const double scale;
    XftFont* font = nullptr; // none: no text is drawn
    unsigned long strip_background = 0;
    unsigned long button_background = 0;
    unsigned long button_border = 0;
    unsigned long learn_active_background = 0;
    unsigned long disabled_background = 0;
    XftColor title_text{};
    XftColor button_text{};
    XftColor active_text{};
    XftColor disabled_text{};
};

class X11HeaderBar {
public:
    // A strip across the top of `parent`, `width` pixels wide.
    X11HeaderBar(const HeaderBarStyle& style, ::Window parent, std::uint32_t width, HeaderBarTags tags,
                 HeaderButtonClick on_click);
    ~X11HeaderBar();
    X11HeaderBar(const X11HeaderBar&) = delete;
    X11HeaderBar& operator=(const X11HeaderBar&) = delete;

    [[nodiscard]] std::uint32_t height() const noexcept { return height_; }
    void set_width(std::uint32_t width);
    void show(const HeaderBarLook& look);
    // True when the event belongs to one of its windows. A click calls the
    // handler last, so the handler may remove this bar.
    bool handle(const XEvent& event);

private:
    struct Part {
        ::Window window = 0;
        XftDraw* draw = nullptr;
        std::string text; // as shown
    };

    void make_part(Part& part, unsigned long background);
    void draw(Part& part, const XftColor& colour, bool centred);
    void redraw_all();
    [[nodiscard]] const XftColor& clear_text_colour() const;
    [[nodiscard]] const XftColor& learn_text_colour() const;
    [[nodiscard]] std::string fitted(const std::string& text, std::uint32_t width) const;

    const HeaderBarStyle& style_;
    std::uint32_t height_;
    std::uint32_t width_;
    ::Window strip_ = 0;
    Part title_;
    Part clear_;
    Part learn_;
    HeaderBarTags tags_;
    HeaderButtonClick on_click_;
    HeaderBarLook look_;
    ::Window pressed_ = 0;
};

} // namespace korvanel::plugin_window::x11
