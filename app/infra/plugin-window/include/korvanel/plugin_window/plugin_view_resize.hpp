#pragma once
// Resizing an open editor view to a size the host chose, as a main-thread job
// bracketed by the view's host-resize mark, so the plug-in's answer to it is
// not taken for a request of its own. Any thread; waits for the main thread
// (inline there). An empty holder succeeds without a call.

#include "korvanel/plugin_window/plugin_window_app.hpp"
#include "korvanel/plugin_window/plugin_window_entry.hpp"

#include "daw/audio_api/audio_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>

namespace korvanel::plugin_window {

// Main thread only: the same resize at once.
[[nodiscard]] std::expected<void, daw::audio_api::AudioError> resize_plugin_view_now(PluginViewHolder& view,
                                                                                   std::uint32_t width,
                                                                                   std::uint32_t height);

// Io errors: the plug-in's refusal converted, "run_on_main_thread
// (resize_view): {}", "main thread reply channel closed: {}".
[[nodiscard]] std::expected<void, daw::audio_api::AudioError> resize_view_on_main_thread(
    const PluginWindowApp& app, std::shared_ptr<PluginViewHolder> view, std::uint32_t width, std::uint32_t height);

} // namespace korvanel::plugin_window
