#pragma once
// The windowing system as editor windows need it: windows named by label, the
// native handle a plug-in view is embedded in, a close request (the same as the
// user's close button, so it reaches the window's event handler), the floating
// level of a floating editor, and one event handler per window. Every call is
// made on the main thread; failures are the system's texts.

#include "daw/plugin_api/plugin_view.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace korvanel::plugin_window {

struct PluginWindowEvent {
    enum class Kind : std::uint8_t {
        CloseRequested,
        Resized, // to an inner size of `width` x `height` physical pixels
    };
    Kind kind = Kind::CloseRequested;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Runs on the main thread and never waits for it.
using PluginWindowEventHandler = std::move_only_function<void(const PluginWindowEvent&)>;

class PluginWindowHost {
public:
    virtual ~PluginWindowHost() = default;

    [[nodiscard]] virtual bool has_window(std::string_view label) = 0;
    [[nodiscard]] virtual std::expected<daw::plugin_api::NativeViewParent, std::string> native_handle(
        std::string_view label) = 0;
    virtual std::expected<void, std::string> request_close(std::string_view label) = 0;
    // Keeps the window above the main window, as a tool window of it.
    virtual std::expected<void, std::string> make_floating(std::string_view label) = 0;
    // Replaces the window's handler.
    virtual std::expected<void, std::string> set_event_handler(std::string_view label,
                                                               PluginWindowEventHandler handler) = 0;
};

} // namespace korvanel::plugin_window
