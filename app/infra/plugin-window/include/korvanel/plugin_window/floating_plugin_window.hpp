#pragma once
// The floating editor window of a plug-in instance: a top-level window
// "plugin-{source id}" titled "{instance id} ({title number})" that holds only
// the editor view, with the header bar above it. Opening an open one only
// brings it to the front; opening closes the instance's inline editor first.
// The window opens at the saved rectangle, else 800 x 600 where the system
// puts it, then takes the size the view asks for (when it names one); a view
// that cannot resize makes the window fixed. While it is open a thread
// "korvanel-plugin-resize-poll-{label}" looks every 33 ms for sizes the
// plug-in asks for and gives them to the window, and window resizes reach the
// view. Every close (the user's, `close_plugin_window`, a retirement) passes
// the window's handler once: it stores the window's rectangle in logical
// units, closes the view, removes the header bar and emits
// "plugin:window-closed".
// `open_plugin_window` runs on a worker, never on the main thread (it waits
// for main-thread jobs, each at most the app's reply wait); the entry's view
// operation is held throughout. Failures are io errors: "plugin not
// registered: AudioSourceId(N)", "plugin runtime is retiring", "plugin has no
// GUI (detach_view_factory returned None)", "Window build failed: {}", "spawn
// resize poll thread: {}", and those of the view jobs. A failed open leaves no
// window of its own behind.

#include "korvanel/plugin_window/plugin_window_context.hpp"

#include "daw/audio_api/audio_error.hpp"
#include "daw/plugin_api/plugin_view.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace korvanel::plugin_window {

inline constexpr LogicalSize kDefaultFloatingWindowSize{800.0, 600.0};

[[nodiscard]] std::expected<void, daw::audio_api::AudioError> open_plugin_window(const PluginWindowContext& context,
                                                                               AudioSourceId id,
                                                                               std::string_view track_id,
                                                                               std::uint8_t title_number);

// Asks the window to close when the instance has an entry; never fails.
void close_plugin_window(const PluginWindowContext& context, AudioSourceId id);

// One look of the resize poll: a size the plug-in asked for (both sides non-
// zero; others are dropped) is given to the window `label` on the main
// thread, bracketed by the view's host-resize mark. Whether a size was given;
// sets `stop` when the main thread could not be reached.
bool dispatch_pending_resize_request(daw::plugin_api::PluginViewResizeRequests& requests,
                                     const std::shared_ptr<PluginViewHolder>& view, const std::string& label,
                                     const PluginWindowApp& app, bool& stop);

} // namespace korvanel::plugin_window
