/*
 * Builds the bar from a strip window with three child windows, each with its own Xft drawable, and
 * turns button events into tagged clicks. HeaderBarStyle owns the font and colours; bars keep a
 * reference to it, so it must outlive them, and the connection must outlive both. A new look or a
 * new width ends in redraw_all, which cuts the texts to their parts, names the windows and paints
 * them. Expose events repaint from the texts cut then, without measuring them for a new cut.
 */
#include "x11_header_bar.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

namespace korvanel::plugin_window::x11 {

namespace {

// The layout in points, at the 640-point width the bar is designed for.
constexpr double kHeight = 28.0;
constexpr double kRowTop = 4.0;
constexpr double kRowHeight = 20.0;
constexpr double kTitleLeft = 10.0;
// Taken off the bar's width to give the title's width, not its right edge: 428 on a 640-point bar,
// 588 on an 800-point one.
constexpr double kTitleRightMargin = 640.0 - 428.0;
// Distance from the bar's right edge to the button's left edge, 196 points here and 118 for learn.
// On an 800-point bar clear starts at 604 and learn at 682.
constexpr double kClearFromRight = 640.0 - 444.0;
constexpr double kClearWidth = 72.0;
constexpr double kLearnFromRight = 640.0 - 522.0;
constexpr double kLearnWidth = 108.0;
constexpr double kTextPadding = 4.0;
constexpr double kFontSize = 11.0;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

unsigned long allocate_pixel(Display* display, unsigned short red, unsigned short green, unsigned short blue) {
    XColor colour{};
    colour.red = red;
    colour.green = green;
    colour.blue = blue;
    colour.flags = DoRed | DoGreen | DoBlue;
    // A full colormap can refuse the colour; black then stands in, so the caller gets a usable
    // pixel in either case.
    if (XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour) == 0) {
        return BlackPixel(display, DefaultScreen(display));
    }
    return colour.pixel;
}

XftColor allocate_text(Display* display, unsigned short red, unsigned short green, unsigned short blue) {
    const int screen = DefaultScreen(display);
    XRenderColor wanted{red, green, blue, 0xFFFF};
    XftColor colour{};
    XftColorAllocValue(display, DefaultVisual(display, screen), DefaultColormap(display, screen), &wanted, &colour);
    return colour;
}

// Must name the same visual and colormap as allocate_text did, since the colour was allocated from
// them.
void free_text(Display* display, XftColor& colour) {
    const int screen = DefaultScreen(display);
    XftColorFree(display, DefaultVisual(display, screen), DefaultColormap(display, screen), &colour);
}

// The start of the UTF-8 sequence that holds byte `at`.
std::size_t sequence_start(std::string_view text, std::size_t at) {
    // The full length counts as a boundary, so a search may also try the whole text. Otherwise
    // bytes of the form 10xxxxxx are stepped over backwards: in "aé", three bytes long, position 2
    // gives 1.
    if (at >= text.size()) return text.size();
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

} // namespace

HeaderBarStyle::HeaderBarStyle(const X11Connection& connection_, double scale_)
    : connection(connection_), scale(scale_) {
    Display* display = connection.display();
    // The size is kept at 1 pixel or more, as a very small scale would round it to 0.
    const std::string pattern = "sans-serif:pixelsize=" + std::to_string(std::max<std::uint32_t>(1, points(kFontSize)));
    font = XftFontOpenName(display, DefaultScreen(display), pattern.c_str());
    strip_background = allocate_pixel(display, 0xEC00, 0xEC00, 0xEC00);
    button_background = allocate_pixel(display, 0xFA00, 0xFA00, 0xFA00);
    button_border = allocate_pixel(display, 0xB000, 0xB000, 0xB000);
    learn_active_background = allocate_pixel(display, 0xD900, 0x3000, 0x2500);
    disabled_background = allocate_pixel(display, 0xF400, 0xF400, 0xF400);
    title_text = allocate_text(display, 0x6000, 0x6000, 0x6000);
    button_text = allocate_text(display, 0x1000, 0x1000, 0x1000);
    active_text = allocate_text(display, 0xFFFF, 0xFFFF, 0xFFFF);
    disabled_text = allocate_text(display, 0xA800, 0xA800, 0xA800);
}

// Needs the display still open. Bars draw with this font and these colours, so they have to be
// gone before this runs.
HeaderBarStyle::~HeaderBarStyle() {
    Display* display = connection.display();
    for (XftColor* colour : {&title_text, &button_text, &active_text, &disabled_text}) free_text(display, *colour);
    if (font != nullptr) XftFontClose(display, font);
}

// Halves round away from zero: 11 points at scale 1.5 are 16.5 and give 17 pixels. Edges and
// widths are rounded one by one, so sums of parts may differ from a rounded total by a pixel.
std::uint32_t HeaderBarStyle::points(double value) const {
    return static_cast<std::uint32_t>(std::lround(value * scale));
}

// The height is fixed here from the style's scale; only the width changes later. The parts are
// created first, then placed by set_width, and mapped before the strip, so they come into view
// together with it. The final raise puts the strip above its siblings in the parent.
X11HeaderBar::X11HeaderBar(const HeaderBarStyle& style, ::Window parent, std::uint32_t width, HeaderBarTags tags,
                           HeaderButtonClick on_click)
    : style_(style), height_(style.points(kHeight)), width_(width), tags_(tags), on_click_(std::move(on_click)) {
    Display* display = style_.connection.display();
    XSetWindowAttributes attributes{};
    attributes.background_pixel = style_.strip_background;
    strip_ = XCreateWindow(display, parent, 0, 0, std::max<std::uint32_t>(width_, 1), height_, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWBackPixel, &attributes);
    make_part(title_, style_.strip_background);
    make_part(clear_, style_.button_background);
    make_part(learn_, style_.button_background);
    XSelectInput(display, title_.window, ExposureMask);
    for (const Part* button : {&clear_, &learn_}) {
        // X draws the border outside the window's own size, so at scale 1 the 72-pixel clear
        // button covers 74 pixels.
        XSetWindowBorderWidth(display, button->window, 1);
        XSetWindowBorder(display, button->window, style_.button_border);
        XSelectInput(display, button->window, ExposureMask | ButtonPressMask | ButtonReleaseMask);
    }
    set_width(width_);
    XMapSubwindows(display, strip_);
    XMapWindow(display, strip_);
    XRaiseWindow(display, strip_);
}

// The drawables go before the windows they draw on. Destroying the strip destroys its child
// windows too, so the parts need no call of their own.
X11HeaderBar::~X11HeaderBar() {
    for (Part* part : {&title_, &clear_, &learn_}) {
        if (part->draw != nullptr) XftDrawDestroy(part->draw);
    }
    XDestroyWindow(style_.connection.display(), strip_);
}

void X11HeaderBar::make_part(Part& part, unsigned long background) {
    Display* display = style_.connection.display();
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = background;
    // The 1 by 1 size is a placeholder until set_width runs; X refuses a window with a zero side.
    part.window =
        XCreateWindow(display, strip_, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
    part.draw = XftDrawCreate(display, part.window, DefaultVisual(display, screen), DefaultColormap(display, screen));
}

void X11HeaderBar::set_width(std::uint32_t width) {
    width_ = std::max<std::uint32_t>(width, 1);
    Display* display = style_.connection.display();
    const int right = static_cast<int>(width_);
    const int top = static_cast<int>(style_.points(kRowTop));
    const unsigned row = std::max<std::uint32_t>(style_.points(kRowHeight), 1);
    XResizeWindow(display, strip_, width_, height_);
    // Computed signed, because a narrow bar goes below zero: 100 pixels at scale 1 give -112,
    // which is raised to 1 below. The buttons then get negative x positions and are clipped by the
    // strip.
    const int title_width = right - static_cast<int>(style_.points(kTitleRightMargin));
    XMoveResizeWindow(display, title_.window, static_cast<int>(style_.points(kTitleLeft)), top,
                      static_cast<unsigned>(std::max(title_width, 1)), row);
    XMoveResizeWindow(display, clear_.window, right - static_cast<int>(style_.points(kClearFromRight)), top,
                      style_.points(kClearWidth), row);
    XMoveResizeWindow(display, learn_.window, right - static_cast<int>(style_.points(kLearnFromRight)), top,
                      style_.points(kLearnWidth), row);
    redraw_all();
}

void X11HeaderBar::show(const HeaderBarLook& look) {
    look_ = look;
    Display* display = style_.connection.display();
    // Setting a background repaints nothing. The new colour appears when draw clears the window,
    // so both backgrounds must be set before redraw_all.
    XSetWindowBackground(display, learn_.window,
                         look_.learn_active ? style_.learn_active_background : style_.button_background);
    XSetWindowBackground(display, clear_.window,
                         look_.clear_enabled ? style_.button_background : style_.disabled_background);
    redraw_all();
}

const XftColor& X11HeaderBar::clear_text_colour() const {
    return look_.clear_enabled ? style_.button_text : style_.disabled_text;
}

const XftColor& X11HeaderBar::learn_text_colour() const {
    return look_.learn_active ? style_.active_text : style_.button_text;
}

void X11HeaderBar::redraw_all() {
    // Must stay the same sum as in set_width, or the title is cut for a width its window does not
    // have.
    const int title_width = static_cast<int>(width_) - static_cast<int>(style_.points(kTitleRightMargin));
    title_.text = fitted(look_.title, static_cast<std::uint32_t>(std::max(title_width, 1)));
    clear_.text = fitted(look_.clear_title, style_.points(kClearWidth));
    learn_.text = fitted(look_.learn_title, style_.points(kLearnWidth));
    for (const Part* part : {&title_, &clear_, &learn_}) set_utf8_name(style_.connection, part->window, part->text);
    draw(title_, style_.title_text, false);
    draw(clear_, clear_text_colour(), true);
    draw(learn_, learn_text_colour(), true);
}

// Returns the text whole if it fits, else a shorter head with an ellipsis. Without a font nothing
// can be measured, so the text comes back uncut and still serves as the window's name.
std::string X11HeaderBar::fitted(const std::string& text, std::uint32_t width) const {
    if (style_.font == nullptr || text.empty()) return text;
    Display* display = style_.connection.display();
    // Padding counts on both sides: 72 pixels at scale 1 leave 64. Room can be negative for a very
    // narrow part; no head fits then and the ellipsis alone is returned.
    const int room = static_cast<int>(width) - 2 * static_cast<int>(style_.points(kTextPadding));
    const auto advance = [&](std::string_view shown) {
        XGlyphInfo extents{};
        XftTextExtentsUtf8(display, style_.font, reinterpret_cast<const FcChar8*>(shown.data()),
                           static_cast<int>(shown.size()), &extents);
        return static_cast<int>(extents.xOff);
    };
    if (advance(text) <= room) return text;
    // The longest head (whole characters) that fits with the ellipsis.
    std::size_t fits = 0;
    std::size_t low = 0;
    std::size_t high = text.size();
    while (low < high) {
        // Rounding up lets the last candidate be tried: with low 4 and high 5 the middle is 5. For
        // ten ASCII bytes the search tries 5, then 8 if 5 fits, then 6 if 8 does not. Moving back
        // to a sequence start keeps a character from being split.
        const std::size_t middle = sequence_start(text, low + (high - low + 1) / 2);
        if (middle <= low) break;
        std::string candidate = text.substr(0, middle);
        candidate += kEllipsis;
        if (advance(candidate) <= room) {
            fits = middle;
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return text.substr(0, fits) + std::string(kEllipsis);
}

void X11HeaderBar::draw(Part& part, const XftColor& colour, bool centred) {
    Display* display = style_.connection.display();
    // Fills with the window's current background and raises no Expose event, so drawing from an
    // Expose handler does not set off another. It comes before the checks, so a part without text
    // is still cleared.
    XClearWindow(display, part.window);
    if (style_.font == nullptr || part.draw == nullptr || part.text.empty()) return;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, part.window, &attributes) == 0) return;
    XGlyphInfo extents{};
    XftTextExtentsUtf8(display, style_.font, reinterpret_cast<const FcChar8*>(part.text.data()),
                       static_cast<int>(part.text.size()), &extents);
    const int padding = static_cast<int>(style_.points(kTextPadding));
    // Text wider than the window starts at 0 rather than left of it. An advance of 40 in a width
    // of 72 gives x 16.
    const int x = centred ? std::max((attributes.width - extents.xOff) / 2, 0) : padding;
    // Xft takes the baseline, not the top. With height 20, ascent 10 and descent 3 the line starts
    // at 3 and the baseline is 13.
    const int y = (attributes.height - (style_.font->ascent + style_.font->descent)) / 2 + style_.font->ascent;
    XftDrawStringUtf8(part.draw, &colour, style_.font, x, y, reinterpret_cast<const FcChar8*>(part.text.data()),
                      static_cast<int>(part.text.size()));
}

bool X11HeaderBar::handle(const XEvent& event) {
    const ::Window window = event.xany.window;
    Part* part = window == title_.window ? &title_ : window == clear_.window ? &clear_ : window == learn_.window ? &learn_ : nullptr;
    if (part == nullptr) return window == strip_;
    switch (event.type) {
    case Expose:
        // A count above zero means more Expose events for this window follow; painting at the last
        // one draws it once.
        if (event.xexpose.count == 0) {
            if (part == &title_) draw(title_, style_.title_text, false);
            if (part == &clear_) draw(clear_, clear_text_colour(), true);
            if (part == &learn_) draw(learn_, learn_text_colour(), true);
        }
        return true;
    case ButtonPress:
        if (event.xbutton.button == Button1) pressed_ = window;
        return true;
    case ButtonRelease: {
        const bool clicked = event.xbutton.button == Button1 && pressed_ == window;
        // Cleared at any release, before the handler can run, so one press yields at most one
        // click.
        pressed_ = 0;
        if (!clicked || (part == &clear_ && !look_.clear_enabled)) return true;
        // The title selects exposure events only, so the part is one of the two buttons here.
        const std::int64_t tag = part == &learn_ ? tags_.learn : tags_.clear;
        HeaderButtonClick on_click = on_click_; // the click may remove this bar
        if (on_click) on_click(tag);
        return true;
    }
    default:
        return true;
    }
}

} // namespace korvanel::plugin_window::x11
