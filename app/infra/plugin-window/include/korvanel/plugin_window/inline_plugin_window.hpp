#pragma once
// The inline editor of a plug-in instance: a borderless child window
// "plugin-inline-{source id}" of "main", titled "{instance id} (inline)",
// placed over a rectangle the user interface reserves in its page (logical
// points from the top-left of the main window's content area). Attaching again
// with a new rectangle only moves and resizes it; attaching closes the
// instance's floating window first (also when the attach then fails); a record
// whose window has gone is cleaned up by the next attach. The view's own size
// requests are not followed. Detaching closes the view, then the window.
// The attach runs on a worker, never on the main thread (it waits for main-
// thread jobs), holding the entry's view operation; detach may run anywhere.
// Failures are io errors: "plugin not registered: AudioSourceId(N)", "main
// window not found", "plugin has no GUI (detach_view_factory returned None)",
// "inline rect contains non-finite value", "inline rect is too small: {}x{}",
// "main window inner_position: {}", "inline parent window: {}", "Inline window
// build failed: {}", "run_on_main_thread (query plugin view): {}", "main
// thread query reply channel closed: {}", "inline window set_position: {}",
// "inline window set_size: {}", and those of the view jobs.

#include "korvanel/plugin_window/plugin_window_context.hpp"

#include "daw/audio_api/audio_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace korvanel::plugin_window {

inline constexpr double kMinimumInlineSide = 24.0;

// As the user interface sends it: logical points, x and y from the top-left
// of the main window's content area.
struct InlineRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// The same rectangle in logical screen coordinates, with the scale used.
struct LogicalInlineRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    double scale = 1.0;
};

// What the main window reports, read on the main thread.
struct MainWindowGeometry {
    std::expected<double, std::string> scale;
    std::expected<PhysicalPoint, std::string> inner_position;
};

// Checks the rectangle (finite, at least 24 x 24) and moves it onto the screen
// by the main window's content position; a scale below 1, unreadable or not a
// number counts as 1.
[[nodiscard]] std::expected<LogicalInlineRect, daw::audio_api::AudioError> inline_logical_rect(
    const MainWindowGeometry& main, const InlineRect& rect);

// Places the inline window `label` over the rectangle and sizes its view: a
// view that cannot resize keeps the size it asks for and its window is centred
// in the rectangle, at most the rectangle's size; any other fills it.
[[nodiscard]] std::expected<void, daw::audio_api::AudioError> apply_inline_window_rect(
    const PluginWindowApp& app, const std::string& label, std::shared_ptr<PluginViewHolder> view,
    const InlineRect& rect);

[[nodiscard]] std::expected<void, daw::audio_api::AudioError> attach_inline_plugin_window(
    const PluginWindowContext& context, AudioSourceId id, const InlineRect& rect);

// Succeeds without an entry or an inline window.
[[nodiscard]] std::expected<void, daw::audio_api::AudioError> detach_inline_plugin_window(
    const PluginWindowContext& context, AudioSourceId id);

} // namespace korvanel::plugin_window
