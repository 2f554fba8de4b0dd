#pragma once
// Closing editor views and windows. Every view is closed on the main thread:
// from other threads as a main-thread job (waited for at most the app's reply
// wait, or not at all), on the main thread at once. Each close sets the
// window's closing flag first. Window close requests that fail are ignored.

#include "korvanel/plugin_window/plugin_window_app.hpp"
#include "korvanel/plugin_window/plugin_window_entry.hpp"

#include "daw/audio_api/audio_error.hpp"

#include <expected>
#include <memory>

namespace korvanel::plugin_window {

// Main thread only: sets the flag, takes the view out of its holder and closes it.
void close_opened_plugin_view_on_main_thread_now(PluginViewHolder& view, WindowClosingFlag& closing);

// Waits for the close. Io errors "run_on_main_thread (close plugin view): {}",
// "main thread close reply channel closed: {}".
[[nodiscard]] std::expected<void, daw::audio_api::AudioError> close_opened_plugin_view_on_main_thread(
    const PluginWindowApp& app, std::shared_ptr<PluginViewHolder> view, std::shared_ptr<WindowClosingFlag> closing);

// Posts the close without waiting, also from the main thread. Io error
// "run_on_main_thread (dispatch close view): {}".
[[nodiscard]] std::expected<void, daw::audio_api::AudioError> dispatch_close_opened_plugin_view_on_main_thread(
    const PluginWindowApp& app, std::shared_ptr<PluginViewHolder> view, std::shared_ptr<WindowClosingFlag> closing);

// Takes the floating and the inline window out of the entry and, when there
// was one, closes their views and asks the windows to close, floating first,
// waiting for the main thread; posts nothing when the entry has no window. Io
// errors "run_on_main_thread (close_view): {}", "main thread close reply
// channel closed: {}".
[[nodiscard]] std::expected<void, daw::audio_api::AudioError> detach_entry_views_on_main_thread(
    const PluginWindowApp& app, PluginWindowEntry& entry);

// The event handler of an inline window: on a close request it sets the flag,
// takes the window out of the entry's inline slot unless a newer window is
// recorded there, and posts the closing of its view.
[[nodiscard]] PluginWindowEventHandler inline_window_close_handler(PluginWindowApp app,
                                                                   std::shared_ptr<PluginWindowEntry> entry,
                                                                   OpenedPluginWindow window);

} // namespace korvanel::plugin_window
