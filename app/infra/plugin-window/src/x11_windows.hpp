#pragma once
// What the X11 window host holds while its connection is open: the windows by
// label and their handlers and header bars, as a source of the loop that reads
// the connection's events. Owned by the loop; main (loop) thread only. See
// x11_plugin_window_host.hpp for the behaviour.

#include "korvanel/plugin_window/plugin_window_host.hpp"

#include "korvanel/shell/event_loop.hpp"

#include "x11_connection.hpp"
#include "x11_embedding.hpp"
#include "x11_header_bar.hpp"

#include <map>
#include <memory>
#include <string>

namespace korvanel::plugin_window::x11 {

class X11Windows final : public PluginWindowHost,
                         public shell::LoopSource,
                         public std::enable_shared_from_this<X11Windows> {
public:
    X11Windows(shell::EventLoop& loop, std::unique_ptr<X11Connection> connection, double scale);
    ~X11Windows() override;

    std::expected<void, std::string> adopt_main_window(std::uint64_t window);

    bool has_window(std::string_view label) override;
    std::expected<daw::plugin_api::NativeViewParent, std::string> native_handle(std::string_view label) override;
    std::expected<void, std::string> request_close(std::string_view label) override;
    std::expected<void, std::string> make_floating(std::string_view label) override;
    std::expected<void, std::string> set_event_handler(std::string_view label,
                                                       PluginWindowEventHandler handler) override;
    std::expected<void, PluginWindowBuildError> build_window(const PluginWindowSpec& spec) override;
    std::expected<double, std::string> scale_factor(std::string_view label) override;
    std::expected<PhysicalPoint, std::string> inner_position(std::string_view label) override;
    std::expected<PhysicalPoint, std::string> outer_position(std::string_view label) override;
    std::expected<PhysicalSize, std::string> inner_size(std::string_view label) override;
    std::expected<void, std::string> set_inner_size(std::string_view label, PhysicalSize size) override;
    std::expected<void, std::string> set_position(std::string_view label, LogicalPoint position) override;
    std::expected<void, std::string> set_size(std::string_view label, LogicalSize size) override;
    std::expected<void, std::string> set_resizable(std::string_view label, bool resizable) override;
    std::expected<void, std::string> focus(std::string_view label) override;
    std::expected<void, std::string> install_header_bar(std::string_view label, HeaderBarTags tags,
                                                        HeaderButtonClick on_click) override;
    void show_header_bar(std::string_view label, const HeaderBarLook& look) override;
    void remove_header_bar(std::string_view label) override;

    void prepare(shell::LoopWait& wait) override;
    void dispatch(const shell::LoopWake& wake) override;

private:
    struct HostedWindow {
        std::string label;
        ::Window window = 0;  // the window itself: a top-level, an inline child, or the adopted "main"
        ::Window content = 0; // where a view is embedded
        PluginWindowKind kind = PluginWindowKind::TopLevel;
        bool owned = true;
        bool resizable = true;
        bool placed = false; // built at a position of its own
        PhysicalSize content_size;  // as last set
        PhysicalSize reported_size; // as last told to the handler
        std::unique_ptr<X11HeaderBar> header;
        PluginWindowEventHandler handler;
    };

    [[nodiscard]] HostedWindow* find(std::string_view label);
    [[nodiscard]] std::expected<HostedWindow*, std::string> require(std::string_view label);
    [[nodiscard]] HostedWindow* find_window(::Window window);
    [[nodiscard]] std::uint32_t header_height(const HostedWindow& hosted) const;
    [[nodiscard]] std::expected<PhysicalPoint, std::string> screen_origin(::Window window);
    [[nodiscard]] std::expected<PhysicalSize, std::string> size_of(::Window window);
    [[nodiscard]] PhysicalPoint physical(LogicalPoint point) const;
    [[nodiscard]] PhysicalSize physical(LogicalSize size) const;
    // Sizes the window so its content area is `content` (limited) and keeps
    // the size hints of a window that is not resizable.
    void apply_content_size(HostedWindow& hosted, PhysicalSize content);
    void write_size_hints(const HostedWindow& hosted, std::uint32_t width, std::uint32_t height);
    [[nodiscard]] bool window_manager_running();
    std::expected<void, PluginWindowBuildError> build_top_level(const PluginWindowSpec& spec);
    std::expected<void, PluginWindowBuildError> build_child_of_main(const PluginWindowSpec& spec);
    // Calls the window's handler with `event`; the handler may close windows.
    void deliver(std::string label, ::Window window, const PluginWindowEvent& event);
    void handle(XEvent& event);
    void follow_configure(HostedWindow& hosted);
    void destroy_later(::Window window);
    // Drops the window's record; its editor area stops being a socket.
    void forget_window(const std::string& label);

    shell::EventLoop& loop_;
    std::unique_ptr<X11Connection> connection_;
    XEmbedSockets sockets_{*connection_};
    const double scale_;
    std::unique_ptr<HeaderBarStyle> header_style_; // made with the first bar
    std::map<std::string, std::unique_ptr<HostedWindow>, std::less<>> windows_;
};

} // namespace korvanel::plugin_window::x11
