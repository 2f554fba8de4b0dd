/*
 * Keeps plug-in editor windows on an X server, one record per label, beside the adopted main
 * window. Public calls turn a label into its record, scale logical units to pixels and send Xlib
 * requests inside the connection's `checked`, which hands X errors back as results. Events travel
 * the other way: `prepare` gives the loop the socket, `dispatch` drains the queue, and `handle`
 * offers each event to the XEmbed sockets before acting on closes, resizes, destruction or header
 * bar input. Handlers may close windows while they run, so code that continues after one looks the
 * record up again by label and window id. The main window must be adopted before a child of it can
 * be built.
 */
#include "x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace korvanel::plugin_window::x11 {

namespace {

// The largest side the layer gives a window (X sizes are 16-bit; this is also
// the largest size the window preferences keep).
constexpr std::uint32_t kMaxSide = 16383;

// Both ends are settled before rounding, because `lround` has no dependable result for NaN or huge
// values. 0.4 gives 1, since X refuses a window with a zero side; 640.5 gives 641; 20000 gives
// 16383.
std::uint32_t limited_side(double pixels) {
    if (!(pixels >= 1.0)) return 1; // also not a number
    if (pixels >= kMaxSide) return kMaxSide;
    return static_cast<std::uint32_t>(std::lround(pixels));
}

// X positions are signed 16-bit, so 40000 becomes 32767. NaN needs its own test because `clamp`
// would pass it through to `lround`.
int limited_coordinate(double pixels) {
    if (std::isnan(pixels)) return 0;
    return static_cast<int>(std::lround(std::clamp(pixels, double{SHRT_MIN}, double{SHRT_MAX})));
}

std::string missing(std::string_view label) { return "no window labelled " + std::string(label); }

// Success is zero, failures are negative, and a positive result counts characters that could not
// be converted, so a partly converted title is still set. Xlib allocates `property.value`, hence
// the `XFree`. On failure this property stays unset.
void set_wm_name(Display* display, ::Window window, const std::string& title) {
    char* list[] = {const_cast<char*>(title.c_str())};
    XTextProperty property{};
    if (Xutf8TextListToTextProperty(display, list, 1, XStdICCTextStyle, &property) >= Success) {
        XSetWMName(display, window, &property);
        XFree(property.value);
    }
}

} // namespace

X11Windows::X11Windows(shell::EventLoop& loop, std::unique_ptr<X11Connection> connection, double scale)
    : loop_(loop), connection_(std::move(connection)), scale_(scale) {}

// Each bar goes while the window it was built in still exists, and the shared bar style goes after
// the last bar. The adopted main window belongs to someone else, so only its record is dropped.
X11Windows::~X11Windows() {
    Display* display = connection_->display();
    for (auto& [label, hosted] : windows_) {
        hosted->header.reset();
        if (hosted->owned) XDestroyWindow(display, hosted->window);
    }
    windows_.clear();
    header_style_.reset();
}

// Records sit behind `unique_ptr`, so the returned pointer survives other windows being added or
// removed. It dangles once this label is forgotten, which a handler can cause.
X11Windows::HostedWindow* X11Windows::find(std::string_view label) {
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

std::expected<X11Windows::HostedWindow*, std::string> X11Windows::require(std::string_view label) {
    HostedWindow* hosted = find(label);
    if (hosted == nullptr) return std::unexpected(missing(label));
    return hosted;
}

// Matches outer windows only. An event naming a top-level's separate content window finds nothing
// here.
X11Windows::HostedWindow* X11Windows::find_window(::Window window) {
    for (auto& [label, hosted] : windows_) {
        if (hosted->window == window) return hosted.get();
    }
    return nullptr;
}

std::uint32_t X11Windows::header_height(const HostedWindow& hosted) const {
    return hosted.header ? hosted.header->height() : 0;
}

// At a scale of 1.5 the point (100, -20) becomes (150, -30). The result is limited after scaling,
// so a large scale cannot push it out of range.
PhysicalPoint X11Windows::physical(LogicalPoint point) const {
    return {limited_coordinate(point.x * scale_), limited_coordinate(point.y * scale_)};
}

PhysicalSize X11Windows::physical(LogicalSize size) const {
    return {limited_side(size.width * scale_), limited_side(size.height * scale_)};
}

// Translates the window's own (0, 0) into root coordinates, so the answer holds however deeply the
// window is nested or framed.
std::expected<PhysicalPoint, std::string> X11Windows::screen_origin(::Window window) {
    int x = 0;
    int y = 0;
    ::Window child = 0;
    auto translated = connection_->checked(
        [&] { XTranslateCoordinates(connection_->display(), window, connection_->root(), 0, 0, &x, &y, &child); });
    if (!translated) return std::unexpected(std::move(translated.error()));
    return PhysicalPoint{x, y};
}

// The x and y read here are relative to the parent window and are dropped; `screen_origin` is the
// way to a screen position.
std::expected<PhysicalSize, std::string> X11Windows::size_of(::Window window) {
    ::Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    auto read = connection_->checked(
        [&] { XGetGeometry(connection_->display(), window, &root, &x, &y, &width, &height, &border, &depth); });
    if (!read) return std::unexpected(std::move(read.error()));
    return PhysicalSize{width, height};
}

// A window manager that follows EWMH announces itself with this property on the root window, so an
// empty read counts as having none. `focus` picks its method by this.
bool X11Windows::window_manager_running() {
    return !read_cardinals(connection_->display(), connection_->root(), connection_->atoms().net_supporting_wm_check)
                .empty();
}

// Reading the attributes makes a wrong id fail here, before a record exists. Adopting again
// replaces the earlier "main" record.
std::expected<void, std::string> X11Windows::adopt_main_window(std::uint64_t window) {
    Display* display = connection_->display();
    const auto xid = static_cast<::Window>(window);
    auto adopted = connection_->checked([&] {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, xid, &attributes);
        // Its destruction is all this connection hears of it.
        XSelectInput(display, xid, StructureNotifyMask);
    });
    if (!adopted) return adopted;
    auto hosted = std::make_unique<HostedWindow>();
    hosted->label = "main";
    hosted->window = xid;
    hosted->content = xid;
    // The kind stays at its default, TopLevel, so this flag alone keeps closing, resizing, moving
    // and header bars away from the main window. Checks on kind therefore test `owned` as well.
    hosted->owned = false;
    windows_.insert_or_assign(std::string("main"), std::move(hosted));
    return {};
}

bool X11Windows::has_window(std::string_view label) { return find(label) != nullptr; }

// Hands out the content window, not the outer one, so a view embedded in a top-level sits below
// the header bar and moves with it.
std::expected<daw::plugin_api::NativeViewParent, std::string> X11Windows::native_handle(std::string_view label) {
    auto hosted = require(label);
    if (!hosted) return std::unexpected(std::move(hosted.error()));
    return daw::plugin_api::NativeViewParent{daw::plugin_api::NativeViewParent::Platform::X11EmbedWindowId,
                                             static_cast<std::uintptr_t>((*hosted)->content)};
}

// The handler is moved out of the record for the call, so it can close its own window without
// destroying the function that is running. The label is taken by value because callers pass the
// record's own string, which may be freed meanwhile. While the handler runs the slot is empty, so
// a nested event for the same window is not delivered.
void X11Windows::deliver(std::string label, ::Window window, const PluginWindowEvent& event) {
    HostedWindow* hosted = find(label);
    if (hosted == nullptr || hosted->window != window || !hosted->handler) return;
    PluginWindowEventHandler handler = std::move(hosted->handler);
    // Moving from a handler need not leave it empty, and the test after the call relies on an
    // empty slot.
    hosted->handler = nullptr;
    handler(event);
    // The handler goes back only if the same window still has this label and no new handler was
    // set during the call. The id matters because the label may now name a freshly built window.
    HostedWindow* after = find(label);
    if (after != nullptr && after->window == window && !after->handler) after->handler = std::move(handler);
}

// Destruction waits for a later turn of the loop, so the X window outlives the call that closes
// it. The task holds a weak pointer and does nothing if the host is gone by then. If the loop
// refuses the task, the window is destroyed at once.
void X11Windows::destroy_later(::Window window) {
    auto posted = loop_.post([weak = weak_from_this(), window] {
        if (const auto self = weak.lock()) {
            (void)self->connection_->checked([&] { XDestroyWindow(self->connection_->display(), window); });
        }
    });
    if (!posted) (void)connection_->checked([&] { XDestroyWindow(connection_->display(), window); });
}

// The handler is told first, while the record and window still exist, and has no way to refuse:
// unless it closed the window itself, the closing goes on afterwards.
std::expected<void, std::string> X11Windows::request_close(std::string_view label) {
    auto found = require(label);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!(*found)->owned) return std::unexpected("window " + std::string(label) + " is not an editor window");
    // Copied because `label` may view the record's own string, which the handler can free.
    const std::string name(label);
    const ::Window window = (*found)->window;
    deliver(name, window, PluginWindowEvent{PluginWindowEvent::Kind::CloseRequested, 0, 0});
    // The handler may have closed it itself.
    HostedWindow* hosted = find(name);
    // A different id means the handler closed this window and built another under the same label,
    // which must be left alone.
    if (hosted == nullptr || hosted->window != window) return {};
    hosted->header.reset();
    (void)connection_->checked([&] { XUnmapWindow(connection_->display(), window); });
    // The record goes before the X window does, so the label is free at once and the later
    // DestroyNotify finds nothing to act on.
    forget_window(name);
    destroy_later(window);
    return {};
}

// Children and the main window are left as they are and count as success. For a top-level the
// state is both written as a property, which a window manager reads when it maps the window, and
// requested by message.
std::expected<void, std::string> X11Windows::make_floating(std::string_view label) {
    auto hosted = require(label);
    if (!hosted) return std::unexpected(std::move(hosted.error()));
    if ((*hosted)->kind != PluginWindowKind::TopLevel || !(*hosted)->owned) return {};
    const ::Window window = (*hosted)->window;
    const HostedWindow* main = find("main");
    const Atoms& atoms = connection_->atoms();
    Display* display = connection_->display();
    return connection_->checked([&] {
        if (main != nullptr) XSetTransientForHint(display, window, main->window);
        // Xlib takes 32-bit format data as an array of C longs, which `Atom` matches even where
        // long has 64 bits. Replace mode discards other states listed in the property.
        Atom above = atoms.net_wm_state_above;
        XChangeProperty(display, window, atoms.net_wm_state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&above), 1);
        // A window manager changes the state of a mapped window only when asked.
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = window;
        request.xclient.message_type = atoms.net_wm_state;
        request.xclient.format = 32;
        request.xclient.data.l[0] = 1; // add
        request.xclient.data.l[1] = static_cast<long>(above);
        request.xclient.data.l[3] = 1; // from an application
        // Sent to the root with these masks because that is where a window manager listens; the
        // window meant is named inside the message.
        XSendEvent(display, connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    });
}

// A handler set from inside a running one stays, because `deliver` puts the old one back only into
// an empty slot.
std::expected<void, std::string> X11Windows::set_event_handler(std::string_view label, PluginWindowEventHandler handler) {
    auto hosted = require(label);
    if (!hosted) return std::unexpected(std::move(hosted.error()));
    (*hosted)->handler = std::move(handler);
    return {};
}

// Takes the outer size, header bar included. Each call replaces the whole hints property, so the
// position flags must be given again every time. Equal minimum and maximum sizes are what pin a
// window that is not resizable: content of 800x600 under a 32 pixel bar is pinned at 800x632.
void X11Windows::write_size_hints(const HostedWindow& hosted, std::uint32_t width, std::uint32_t height) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    hints->flags = PWinGravity;
    hints->win_gravity = NorthWestGravity;
    if (hosted.placed) hints->flags |= USPosition | PPosition;
    if (!hosted.resizable) {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = static_cast<int>(width);
        hints->min_height = hints->max_height = static_cast<int>(height);
    }
    XSetWMNormalHints(connection_->display(), hosted.window, hints);
    XFree(hints);
}

// Callers run this inside `checked`, as it reports no errors itself.
void X11Windows::apply_content_size(HostedWindow& hosted, PhysicalSize content) {
    Display* display = connection_->display();
    const std::uint32_t header = header_height(hosted);
    const std::uint32_t width = limited_side(content.width);
    // The window with its bar stays within the limit too.
    const std::uint32_t height = std::min(limited_side(content.height), kMaxSide - std::min(header, kMaxSide - 1));
    // Recorded before the server answers, so `follow_configure` sees the resulting event as
    // already applied and does not lay the content out again.
    hosted.content_size = {width, height};
    // A child of the main window is its own content window and has neither a bar nor size hints.
    if (hosted.kind != PluginWindowKind::TopLevel) {
        XResizeWindow(display, hosted.window, width, height);
        return;
    }
    const std::uint32_t total = height + header;
    XResizeWindow(display, hosted.window, width, total);
    XMoveResizeWindow(display, hosted.content, 0, static_cast<int>(header), width, height);
    if (hosted.header) hosted.header->set_width(width);
    write_size_hints(hosted, width, total);
}

std::expected<void, PluginWindowBuildError> X11Windows::build_window(const PluginWindowSpec& spec) {
    if (find(spec.label) != nullptr) {
        return std::unexpected(PluginWindowBuildError{false, "a window labelled " + spec.label + " exists"});
    }
    return spec.kind == PluginWindowKind::TopLevel ? build_top_level(spec) : build_child_of_main(spec);
}

// The content area is a separate window inside the top-level, which leaves room to move it down
// when a bar is installed. The record enters the map only after the server has accepted
// everything.
std::expected<void, PluginWindowBuildError> X11Windows::build_top_level(const PluginWindowSpec& spec) {
    Display* display = connection_->display();
    const Atoms& atoms = connection_->atoms();
    auto hosted = std::make_unique<HostedWindow>();
    hosted->label = spec.label;
    hosted->placed = spec.position.has_value();
    const PhysicalSize size = physical(spec.inner_size);
    const PhysicalPoint at = spec.position ? physical(*spec.position) : PhysicalPoint{};
    auto built = connection_->checked([&] {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
        // Brings the ConfigureNotify and DestroyNotify events that `handle` acts on.
        attributes.event_mask = StructureNotifyMask;
        hosted->window = XCreateWindow(display, connection_->root(), at.x, at.y, size.width, size.height, 0,
                                       CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                                       &attributes);
        attributes.event_mask = SubstructureNotifyMask; // the editor area is an XEmbed socket
        hosted->content = XCreateWindow(display, hosted->window, 0, 0, size.width, size.height, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
        XMapWindow(display, hosted->content);
        // With this protocol set, the window manager's close button arrives as a ClientMessage;
        // without it the window manager may cut the whole connection.
        Atom protocols[] = {atoms.wm_delete_window};
        XSetWMProtocols(display, hosted->window, protocols, 1);
        set_wm_name(display, hosted->window, spec.title);
        set_utf8_name(*connection_, hosted->window, spec.title);
        char name[] = "korvanel-plugin-editor";
        char class_name[] = "Korvanel";
        XClassHint class_hint{name, class_name};
        XSetClassHint(display, hosted->window, &class_hint);
        XWMHints wm_hints{};
        wm_hints.flags = InputHint | StateHint;
        wm_hints.input = True;
        wm_hints.initial_state = NormalState;
        XSetWMHints(display, hosted->window, &wm_hints);
        // Hints must be in place before the window is mapped, since that is when a window manager
        // reads them to place it.
        write_size_hints(*hosted, size.width, size.height);
        XMapWindow(display, hosted->window);
    });
    if (!built) {
        // Xlib picks the id on the client side, so it is nonzero even if the server refused the
        // window. The content window goes with its parent, and an error from this cleanup is
        // ignored.
        if (hosted->window != 0) (void)connection_->checked([&] { XDestroyWindow(display, hosted->window); });
        return std::unexpected(PluginWindowBuildError{false, std::move(built.error())});
    }
    // Both sizes start equal, so a first ConfigureNotify of the requested size tells the handler
    // nothing.
    hosted->content_size = hosted->reported_size = size;
    sockets_.watch(hosted->content);
    windows_.emplace(spec.label, std::move(hosted));
    return {};
}

// The requested position is on the screen, while X places a child relative to its parent. With the
// main window at (100, 50), a request for (400, 300) creates the child at (300, 250).
std::expected<void, PluginWindowBuildError> X11Windows::build_child_of_main(const PluginWindowSpec& spec) {
    const HostedWindow* main = find("main");
    // The flag is true where the main window is absent or cannot be located, and false for the
    // other build failures here.
    if (main == nullptr) return std::unexpected(PluginWindowBuildError{true, missing("main")});
    const auto origin = screen_origin(main->window);
    if (!origin) return std::unexpected(PluginWindowBuildError{true, origin.error()});
    Display* display = connection_->display();
    auto hosted = std::make_unique<HostedWindow>();
    hosted->label = spec.label;
    hosted->kind = PluginWindowKind::ChildOfMain;
    hosted->resizable = false;
    const PhysicalSize size = physical(spec.inner_size);
    // Without a position the child starts at the main window's origin, which becomes (0, 0) after
    // the subtraction below.
    const PhysicalPoint at = spec.position ? physical(*spec.position) : *origin;
    auto built = connection_->checked([&] {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
        // One window plays both roles here, so it needs the masks that a top-level splits between
        // its outer and content windows.
        attributes.event_mask = StructureNotifyMask | SubstructureNotifyMask; // also the XEmbed socket
        hosted->window = XCreateWindow(display, main->window, limited_coordinate(static_cast<double>(at.x) - origin->x),
                                       limited_coordinate(static_cast<double>(at.y) - origin->y), size.width, size.height, 0,
                                       CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                                       &attributes);
        set_utf8_name(*connection_, hosted->window, spec.title);
        XMapRaised(display, hosted->window);
    });
    if (!built) {
        if (hosted->window != 0) (void)connection_->checked([&] { XDestroyWindow(display, hosted->window); });
        return std::unexpected(PluginWindowBuildError{false, std::move(built.error())});
    }
    hosted->content = hosted->window;
    hosted->content_size = hosted->reported_size = size;
    sockets_.watch(hosted->content);
    windows_.emplace(spec.label, std::move(hosted));
    return {};
}

// One scale serves all windows; the label is looked up only to report an unknown one.
std::expected<double, std::string> X11Windows::scale_factor(std::string_view label) {
    if (find(label) == nullptr) return std::unexpected(missing(label));
    return scale_;
}

std::expected<PhysicalPoint, std::string> X11Windows::inner_position(std::string_view label) {
    auto hosted = require(label);
    if (!hosted) return std::unexpected(std::move(hosted.error()));
    return screen_origin((*hosted)->content);
}

// An origin of (110, 130) with extents 10, 10, 30, 10 gives (100, 100).
std::expected<PhysicalPoint, std::string> X11Windows::outer_position(std::string_view label) {
    auto hosted = require(label);
    if (!hosted) return std::unexpected(std::move(hosted.error()));
    const ::Window window = (*hosted)->window;
    auto origin = screen_origin(window);
    if (!origin) return origin;
    std::vector<long> extents; // left, right, top, bottom, where a window manager frames it
    auto read = connection_->checked(
        [&] { extents = read_cardinals(connection_->display(), window, connection_->atoms().net_frame_extents); });
    if (!read) return std::unexpected(std::move(read.error()));
    // Fewer than four values means no frame is known, and the window's own origin is the answer.
    if (extents.size() >= 4) {
        origin->x -= static_cast<std::int32_t>(extents[0]);
        origin->y -= static_cast<std::int32_t>(extents[2]);
    }
    return origin;
}

std::expected<PhysicalSize, std::string> X11Windows::inner_size(std::string_view label) {
    auto hosted = require(label);
    if (!hosted) return std::unexpected(std::move(hosted.error()));
    return size_of((*hosted)->content);
}

// The size is that of the content area; an installed bar is added on top of it.
std::expected<void, std::string> X11Windows::set_inner_size(std::string_view label, PhysicalSize size) {
    auto hosted = require(label);
    if (!hosted) return std::unexpected(std::move(hosted.error()));
    if (!(*hosted)->owned) return std::unexpected("window " + std::string(label) + " is not an editor window");
    return connection_->checked([&] { apply_content_size(**hosted, size); });
}

std::expected<void, std::string> X11Windows::set_position(std::string_view label, LogicalPoint position) {
    auto hosted = require(label);
    if (!hosted) return std::unexpected(std::move(hosted.error()));
    if (!(*hosted)->owned) return std::unexpected("window " + std::string(label) + " is not an editor window");
    PhysicalPoint at = physical(position);
    if ((*hosted)->kind == PluginWindowKind::ChildOfMain) {
        const HostedWindow* main = find("main");
        if (main == nullptr) return std::unexpected(missing("main"));
        // Read afresh on each call, as the main window may have moved since the child was built.
        const auto origin = screen_origin(main->window);
        if (!origin) return std::unexpected(origin.error());
        at = {limited_coordinate(static_cast<double>(at.x) - origin->x), limited_coordinate(static_cast<double>(at.y) - origin->y)};
    }
    return connection_->checked([&] { XMoveWindow(connection_->display(), (*hosted)->window, at.x, at.y); });
}

std::expected<void, std::string> X11Windows::set_size(std::string_view label, LogicalSize size) {
    return set_inner_size(label, physical(size));
}

// Children and the main window ignore this and report success. The hints are rewritten from the
// current size, so turning resizing off pins the window as it stands, and turning it on leaves the
// limits out.
std::expected<void, std::string> X11Windows::set_resizable(std::string_view label, bool resizable) {
    auto hosted = require(label);
    if (!hosted) return std::unexpected(std::move(hosted.error()));
    HostedWindow& window = **hosted;
    if (window.kind != PluginWindowKind::TopLevel || !window.owned) return {};
    window.resizable = resizable;
    return connection_->checked([&] {
        write_size_hints(window, window.content_size.width, window.content_size.height + header_height(window));
    });
}

// Under a window manager, activation is a request it may decline, so success means only that the
// request was sent. Without one, the window is raised and given the input focus directly, which X
// refuses if the window is not viewable.
std::expected<void, std::string> X11Windows::focus(std::string_view label) {
    auto hosted = require(label);
    if (!hosted) return std::unexpected(std::move(hosted.error()));
    const ::Window window = (*hosted)->window;
    Display* display = connection_->display();
    const bool managed = window_manager_running();
    return connection_->checked([&] {
        if (managed) {
            XEvent request{};
            request.xclient.type = ClientMessage;
            request.xclient.window = window;
            request.xclient.message_type = connection_->atoms().net_active_window;
            request.xclient.format = 32;
            request.xclient.data.l[0] = 1; // from an application
            request.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &request);
        } else {
            XRaiseWindow(display, window);
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        }
    });
}

std::expected<void, std::string> X11Windows::install_header_bar(std::string_view label, HeaderBarTags tags,
                                                                HeaderButtonClick on_click) {
    auto hosted = require(label);
    if (!hosted) return std::unexpected(std::move(hosted.error()));
    HostedWindow& window = **hosted;
    if (window.kind != PluginWindowKind::TopLevel || !window.owned) {
        return std::unexpected("window " + window.label + " cannot hold a header bar");
    }
    if (window.header) return std::unexpected("window " + window.label + " has a header bar");
    // Made on first use and then shared by later bars, so it must outlive them all.
    if (!header_style_) header_style_ = std::make_unique<HeaderBarStyle>(*connection_, scale_);
    return connection_->checked([&] {
        window.header = std::make_unique<X11HeaderBar>(*header_style_, window.window, window.content_size.width, tags,
                                                       std::move(on_click));
        // Passing the unchanged content size makes the window grow by the bar: 800x600 with a 32
        // pixel bar becomes 800x632, with the content starting at y = 32.
        apply_content_size(window, window.content_size);
    });
}

void X11Windows::show_header_bar(std::string_view label, const HeaderBarLook& look) {
    HostedWindow* hosted = find(label);
    if (hosted == nullptr || !hosted->header) return;
    (void)connection_->checked([&] { hosted->header->show(look); });
}

void X11Windows::remove_header_bar(std::string_view label) {
    HostedWindow* hosted = find(label);
    if (hosted == nullptr || !hosted->header) return;
    (void)connection_->checked([&] {
        // The bar goes first so that its height counts as zero, and the resize then shrinks the
        // window and moves the content back to the top.
        hosted->header.reset();
        apply_content_size(*hosted, hosted->content_size);
    });
}

// Works back from the outer window to the content: 800x632 with a 32 pixel bar means content of
// 800x600. A window no taller than its bar still leaves content 1 pixel high, as X allows no zero
// side.
void X11Windows::follow_configure(HostedWindow& hosted) {
    // The size the server holds now: an event may be older than a resize made since.
    const auto window = size_of(hosted.window);
    if (!window) return;
    const std::uint32_t header = header_height(hosted);
    const PhysicalSize content{std::max<std::uint32_t>(window->width, 1),
                               window->height > header ? window->height - header : 1};
    // Differs when the resize came from outside, such as the user dragging an edge; the content
    // and bar must then be fitted to it.
    if (content != hosted.content_size) {
        hosted.content_size = content;
        (void)connection_->checked([&] {
            XMoveResizeWindow(connection_->display(), hosted.content, 0, static_cast<int>(header), content.width,
                              content.height);
            if (hosted.header) hosted.header->set_width(content.width);
        });
    }
    // Compared apart from `content_size` so that a resize made through this class is also
    // reported, and repeated events of one size are not.
    if (content == hosted.reported_size) return;
    hosted.reported_size = content;
    // The handler may close the window, so `hosted` must not be touched after this call.
    deliver(hosted.label, hosted.window,
            PluginWindowEvent{PluginWindowEvent::Kind::Resized, content.width, content.height});
}

// Callers pass a copy of the label, because the record's own string dies with the erase. The
// socket is dropped first, while the record still gives the content window's id.
void X11Windows::forget_window(const std::string& label) {
    const auto found = windows_.find(label);
    if (found == windows_.end()) return;
    sockets_.forget(found->second->content);
    windows_.erase(found);
}

// The sockets see each event first, and one they take goes no further.
void X11Windows::handle(XEvent& event) {
    Display* display = connection_->display();
    if (sockets_.handle(event)) return;
    switch (event.type) {
    case ClientMessage: {
        HostedWindow* hosted = find_window(event.xclient.window);
        if (hosted != nullptr && hosted->owned && hosted->kind == PluginWindowKind::TopLevel &&
            event.xclient.message_type == connection_->atoms().wm_protocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == connection_->atoms().wm_delete_window) {
            // Copied because closing erases the record that holds it.
            const std::string label = hosted->label;
            (void)request_close(label);
        }
        return;
    }
    case ConfigureNotify: {
        HostedWindow* hosted = find_window(event.xconfigure.window);
        if (hosted == nullptr || !hosted->owned || hosted->kind != PluginWindowKind::TopLevel) return;
        XEvent later;
        // Discards the ConfigureNotify events still queued for this window. Nothing is lost, as
        // `follow_configure` asks the server for the current size, and a fast drag costs one
        // layout instead of many.
        while (XCheckTypedWindowEvent(display, hosted->window, ConfigureNotify, &later)) {
        }
        follow_configure(*hosted);
        return;
    }
    case DestroyNotify: {
        HostedWindow* hosted = find_window(event.xdestroywindow.window);
        // X can report a destruction both to the window itself and to its parent; only the
        // window's own report counts. This also drops the main window's record when its owner
        // destroys it.
        if (hosted != nullptr && event.xdestroywindow.event == event.xdestroywindow.window) {
            const std::string label = hosted->label;
            forget_window(label);
        }
        return;
    }
    default:
        for (auto& [label, hosted] : windows_) {
            // Returns at once when a bar takes the event, so the loop does not go on over a map
            // that a button click may have changed.
            if (hosted->header && hosted->header->handle(event)) return;
        }
    }
}

void X11Windows::prepare(shell::LoopWait& wait) {
    Display* display = connection_->display();
    // Requests still in Xlib's buffer would otherwise sit there while the loop sleeps.
    XFlush(display);
    wait.descriptors.push_back(ConnectionNumber(display));
    // Events an earlier call read along with its reply wait in the queue, not on the socket.
    if (XQLength(display) > 0) wait.deadline = shell::LoopClock::now();
}

void X11Windows::dispatch(const shell::LoopWake&) {
    Display* display = connection_->display();
    // `XPending` also reads what has arrived on the socket, so `XNextEvent` never blocks here. It
    // is asked again each time because handling an event can bring in more.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
    }
}

} // namespace korvanel::plugin_window::x11
