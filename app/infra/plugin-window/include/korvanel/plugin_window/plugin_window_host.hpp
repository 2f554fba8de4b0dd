#pragma once
// The windowing system as editor windows need it: windows named by label
// ("main" is the application's main window), built as top-level windows or as
// borderless children of "main"; the native handle a plug-in view is embedded
// in; positions and sizes read and set; a close request (the same as the
// user's close button, so it reaches the window's event handler); the floating
// level of a floating editor; one event handler per window; and the header bar
// of a floating editor. Every call is made on the main thread; failures are the
// system's texts. Physical values are device pixels, logical ones pixels
// divided by the window's scale factor.

#include "daw/plugin_api/plugin_view.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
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

struct PhysicalPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPoint&, const PhysicalPoint&) = default;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct LogicalPoint {
    double x = 0.0;
    double y = 0.0;
};
struct LogicalSize {
    double width = 0.0;
    double height = 0.0;
};

enum class PluginWindowKind : std::uint8_t {
    // Decorated, resizable, visible, a top-level window of its own.
    TopLevel,
    // Borderless, not resizable and never given the focus, a child of "main"
    // (it moves with it and stays above it); its position is still given in
    // screen coordinates.
    ChildOfMain,
};

struct PluginWindowSpec {
    std::string label;
    std::string title;
    std::optional<LogicalPoint> position; // none: where the system puts it
    LogicalSize inner_size;
    PluginWindowKind kind = PluginWindowKind::TopLevel;
};

struct PluginWindowBuildError {
    bool parent_failed = false; // "main" could not be used as the parent
    std::string text;
};

// The two buttons of a header bar and the tags their clicks report.
struct HeaderBarTags {
    std::int64_t learn = 0;
    std::int64_t clear = 0;
};
// Main thread; the tag of the clicked button.
using HeaderButtonClick = std::function<void(std::int64_t tag)>;

// What a header bar shows.
struct HeaderBarLook {
    std::string title; // cut at its tail when it does not fit its slot
    std::string learn_title;
    std::string clear_title;
    bool learn_active = false;  // the learn button shows red
    bool clear_enabled = false; // a disabled clear button is greyed and not clickable
};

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

    // A new window under a label no window has.
    virtual std::expected<void, PluginWindowBuildError> build_window(const PluginWindowSpec& spec) = 0;
    [[nodiscard]] virtual std::expected<double, std::string> scale_factor(std::string_view label) = 0;
    // Of the content area, on the screen.
    [[nodiscard]] virtual std::expected<PhysicalPoint, std::string> inner_position(std::string_view label) = 0;
    // Of the frame around it, where the system draws one.
    [[nodiscard]] virtual std::expected<PhysicalPoint, std::string> outer_position(std::string_view label) = 0;
    // Of the content area, which a header bar is not part of.
    [[nodiscard]] virtual std::expected<PhysicalSize, std::string> inner_size(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_inner_size(std::string_view label, PhysicalSize size) = 0;
    virtual std::expected<void, std::string> set_position(std::string_view label, LogicalPoint position) = 0;
    virtual std::expected<void, std::string> set_size(std::string_view label, LogicalSize size) = 0;
    virtual std::expected<void, std::string> set_resizable(std::string_view label, bool resizable) = 0;
    virtual std::expected<void, std::string> focus(std::string_view label) = 0;

    // A bar above the content area of a top-level window, empty until shown.
    virtual std::expected<void, std::string> install_header_bar(std::string_view label, HeaderBarTags tags,
                                                                HeaderButtonClick on_click) = 0;
    virtual void show_header_bar(std::string_view label, const HeaderBarLook& look) = 0;
    // Nothing happens for a window without a bar.
    virtual void remove_header_bar(std::string_view label) = 0;
};

} // namespace korvanel::plugin_window
