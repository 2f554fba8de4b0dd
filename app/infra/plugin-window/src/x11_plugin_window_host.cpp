/*
 * Gives callers a window host whose calls go by label to an X11Windows object registered as a
 * source of the event loop. The host holds that object weakly and locks it for the length of a
 * call, so it never keeps the connection alive between calls. When the object is gone, or the
 * display could not be opened, calls that can report an error return the stored text and the
 * others do nothing or answer false. After close the host stays usable in that state, and nothing
 * here opens the connection again.
 */
#include "korvanel/plugin_window/x11_plugin_window_host.hpp"

#include "x11_windows.hpp"

#include <cmath>
#include <utility>

namespace korvanel::plugin_window {

namespace {

// NaN needs its own test because it compares false with 1.0 and would pass through. 0.5 becomes
// 1.0 and 1.5 stays.
double usable_scale(double scale) { return std::isnan(scale) || scale < 1.0 ? 1.0 : scale; }

// The call on the open connection's windows, or the text of why there are none.
template <class Call>
auto forward(const std::weak_ptr<x11::X11Windows>& held, const std::string& unavailable, Call call)
    -> decltype(call(std::declval<x11::X11Windows&>())) {
    // The locked pointer lasts until the call returns, so the windows are not destroyed under it
    // even if something inside the call closes the host.
    const auto windows = held.lock();
    if (!windows) return std::unexpected(unavailable);
    return call(*windows);
}

} // namespace

// Failure to connect does not yield a null pointer: the caller gets a host that is not connected
// and whose calls carry the reason.
std::shared_ptr<X11PluginWindowHost> X11PluginWindowHost::open(shell::EventLoop& loop, Options options) {
    auto connection = x11::X11Connection::open(options.display_name);
    if (!connection) {
        // Source 0 marks that nothing was registered, which close tests for.
        return std::shared_ptr<X11PluginWindowHost>(new X11PluginWindowHost(loop, {}, 0, std::move(connection.error())));
    }
    auto windows = std::make_shared<x11::X11Windows>(loop, std::move(*connection), usable_scale(options.scale));
    // Done while the local shared pointer still holds the windows; the host built below takes only
    // a weak one.
    const shell::LoopSourceId source = loop.add_source(windows);
    // The text is stored now but used only once the windows are gone.
    return std::shared_ptr<X11PluginWindowHost>(
        new X11PluginWindowHost(loop, windows, source, "the X connection of the window host is closed"));
}

X11PluginWindowHost::X11PluginWindowHost(shell::EventLoop& loop, std::weak_ptr<x11::X11Windows> windows,
                                         shell::LoopSourceId source, std::string unavailable)
    : loop_(loop), windows_(std::move(windows)), source_(source), unavailable_(std::move(unavailable)) {}

X11PluginWindowHost::~X11PluginWindowHost() = default;

// Tells whether the windows object still exists; it does not ask the X server.
bool X11PluginWindowHost::connected() const { return !windows_.expired(); }

void X11PluginWindowHost::close() {
    // The id is zeroed before remove_source runs, so a second close, or one made during the
    // removal, does nothing. The destructor does not remove the source, so an owner that wants it
    // off the loop calls this first.
    if (source_ != 0) loop_.remove_source(std::exchange(source_, 0));
}

std::expected<void, std::string> X11PluginWindowHost::adopt_main_window(std::uint64_t window) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.adopt_main_window(window); });
}

// A false answer can also mean that the connection is closed; connected tells the two apart.
bool X11PluginWindowHost::has_window(std::string_view label) {
    const auto windows = windows_.lock();
    return windows && windows->has_window(label);
}

std::expected<daw::plugin_api::NativeViewParent, std::string> X11PluginWindowHost::native_handle(std::string_view label) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.native_handle(label); });
}

std::expected<void, std::string> X11PluginWindowHost::request_close(std::string_view label) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.request_close(label); });
}

std::expected<void, std::string> X11PluginWindowHost::make_floating(std::string_view label) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.make_floating(label); });
}

// The handler is moved on only if the windows are there; otherwise it is dropped with this call
// and the error returned.
std::expected<void, std::string> X11PluginWindowHost::set_event_handler(std::string_view label,
                                                                        PluginWindowEventHandler handler) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.set_event_handler(label, std::move(handler)); });
}

std::expected<void, PluginWindowBuildError> X11PluginWindowHost::build_window(const PluginWindowSpec& spec) {
    const auto windows = windows_.lock();
    // forward makes its error from a plain string, which does not fit this error type, so the lock
    // and the check are written out here.
    if (!windows) return std::unexpected(PluginWindowBuildError{false, unavailable_});
    return windows->build_window(spec);
}

std::expected<double, std::string> X11PluginWindowHost::scale_factor(std::string_view label) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.scale_factor(label); });
}

std::expected<PhysicalPoint, std::string> X11PluginWindowHost::inner_position(std::string_view label) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.inner_position(label); });
}

std::expected<PhysicalPoint, std::string> X11PluginWindowHost::outer_position(std::string_view label) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.outer_position(label); });
}

std::expected<PhysicalSize, std::string> X11PluginWindowHost::inner_size(std::string_view label) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.inner_size(label); });
}

std::expected<void, std::string> X11PluginWindowHost::set_inner_size(std::string_view label, PhysicalSize size) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.set_inner_size(label, size); });
}

// Takes a LogicalPoint, while inner_position and outer_position answer with a PhysicalPoint, so a
// position read from them is not passed back as it is. set_size and inner_size differ in the same
// way; set_inner_size is the physical counterpart.
std::expected<void, std::string> X11PluginWindowHost::set_position(std::string_view label, LogicalPoint position) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.set_position(label, position); });
}

std::expected<void, std::string> X11PluginWindowHost::set_size(std::string_view label, LogicalSize size) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.set_size(label, size); });
}

std::expected<void, std::string> X11PluginWindowHost::set_resizable(std::string_view label, bool resizable) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.set_resizable(label, resizable); });
}

std::expected<void, std::string> X11PluginWindowHost::focus(std::string_view label) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.focus(label); });
}

std::expected<void, std::string> X11PluginWindowHost::install_header_bar(std::string_view label, HeaderBarTags tags,
                                                                         HeaderButtonClick on_click) {
    return forward(windows_, unavailable_, [&](x11::X11Windows& windows) { return windows.install_header_bar(label, tags, std::move(on_click)); });
}

void X11PluginWindowHost::show_header_bar(std::string_view label, const HeaderBarLook& look) {
    // There is no result to carry an error, so a look sent after close is dropped silently.
    if (const auto windows = windows_.lock()) windows->show_header_bar(label, look);
}

void X11PluginWindowHost::remove_header_bar(std::string_view label) {
    // Does nothing once the windows are gone, so cleanup may call it after close.
    if (const auto windows = windows_.lock()) windows->remove_header_bar(label);
}

} // namespace korvanel::plugin_window
