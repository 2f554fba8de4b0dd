#pragma once
// The window host over Xlib. Windows are found by label: top-level windows
// (title as _NET_WM_NAME and WM_NAME, closed through WM_DELETE_WINDOW, "not
// resizable" as equal minimum and maximum size hints) hold an editor area, the
// child window a view is embedded in, below the header bar when one is
// installed; editor areas (and inline windows) are XEmbed embedders for the
// windows views make in them; the floating level is transient-for "main" plus
// _NET_WM_STATE_ABOVE; inline windows are plain child windows of "main".
// "main" is the application's main window, adopted by its X window id. Sizes
// the host sets are limited to 1..16383 pixels a side and positions to the
// X range; X errors fail the call that caused them and never end the process.
// A close request (the user's or `request_close`) calls the window's handler,
// hides the window at once and destroys it on a later turn of the loop, after
// the jobs posted before (the close of the view inside it).
//
// The connection is a source of the loop it is opened on and belongs to it:
// the windows and the connection go when the loop exits or `close` is called,
// on the loop thread; the host itself may be released on any thread. Every
// other call is made on the loop (main) thread. Without a display every call
// fails with the connection's text, e.g. "cannot open X display \":9\"".

#include "korvanel/plugin_window/plugin_window_host.hpp"

#include "korvanel/shell/event_loop.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvanel::plugin_window {

namespace x11 {
class X11Windows;
}

class X11PluginWindowHost final : public PluginWindowHost {
public:
    struct Options {
        double scale = 1.0;                      // physical pixels per logical one; below 1 or not a number: 1
        std::optional<std::string> display_name; // none: $DISPLAY
    };

    // Loop thread.
    [[nodiscard]] static std::shared_ptr<X11PluginWindowHost> open(shell::EventLoop& loop, Options options);
    ~X11PluginWindowHost() override;

    // Whether the connection is open.
    [[nodiscard]] bool connected() const;
    // Destroys every window of the host and closes the connection now.
    void close();
    // Makes the window `window` (any client's) the window "main".
    std::expected<void, std::string> adopt_main_window(std::uint64_t window);

    [[nodiscard]] bool has_window(std::string_view label) override;
    [[nodiscard]] std::expected<daw::plugin_api::NativeViewParent, std::string> native_handle(
        std::string_view label) override;
    std::expected<void, std::string> request_close(std::string_view label) override;
    std::expected<void, std::string> make_floating(std::string_view label) override;
    std::expected<void, std::string> set_event_handler(std::string_view label,
                                                       PluginWindowEventHandler handler) override;
    std::expected<void, PluginWindowBuildError> build_window(const PluginWindowSpec& spec) override;
    [[nodiscard]] std::expected<double, std::string> scale_factor(std::string_view label) override;
    [[nodiscard]] std::expected<PhysicalPoint, std::string> inner_position(std::string_view label) override;
    [[nodiscard]] std::expected<PhysicalPoint, std::string> outer_position(std::string_view label) override;
    [[nodiscard]] std::expected<PhysicalSize, std::string> inner_size(std::string_view label) override;
    std::expected<void, std::string> set_inner_size(std::string_view label, PhysicalSize size) override;
    std::expected<void, std::string> set_position(std::string_view label, LogicalPoint position) override;
    std::expected<void, std::string> set_size(std::string_view label, LogicalSize size) override;
    std::expected<void, std::string> set_resizable(std::string_view label, bool resizable) override;
    std::expected<void, std::string> focus(std::string_view label) override;
    std::expected<void, std::string> install_header_bar(std::string_view label, HeaderBarTags tags,
                                                        HeaderButtonClick on_click) override;
    void show_header_bar(std::string_view label, const HeaderBarLook& look) override;
    void remove_header_bar(std::string_view label) override;

private:
    X11PluginWindowHost(shell::EventLoop& loop, std::weak_ptr<x11::X11Windows> windows, shell::LoopSourceId source,
                        std::string unavailable);

    shell::EventLoop& loop_;
    std::weak_ptr<x11::X11Windows> windows_;
    shell::LoopSourceId source_;
    std::string unavailable_;
};

} // namespace korvanel::plugin_window
