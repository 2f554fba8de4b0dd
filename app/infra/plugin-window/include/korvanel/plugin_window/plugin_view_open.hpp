#pragma once
// Opening an editor view in a window, as a main-thread job: the factory is
// locked for the open, the view is embedded in the window's native handle, a
// floating editor's window is kept above the main window and follows the sizes
// its plug-in asks for as it asks (main thread), and the view's
// content scale, size, resizability and size-request source are read. Any
// thread; waits for the main thread (inline there). A late answer nobody waits
// for is dropped on the main thread, closing its view. Releasing a view closes
// it, so the caller hands an opened view on to a holder and closes it there
// through a main-thread job, never by dropping it on its own thread.

#include "korvanel/plugin_window/plugin_window_app.hpp"
#include "korvanel/plugin_window/plugin_window_entry.hpp"

#include "daw/audio_api/audio_error.hpp"
#include "daw/plugin_api/plugin_view.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace korvanel::plugin_window {

struct OpenedPluginView {
    PluginViewPtr view;
    std::uint32_t width = 0; // as the view requests, physical pixels
    std::uint32_t height = 0;
    bool can_resize = false;
    std::shared_ptr<daw::plugin_api::PluginViewResizeRequests> resize_requests; // may be null
};

// Io errors: "view factory is None (= already detached?)", "window_handle: {}",
// the plug-in's error converted, "run_on_main_thread (open_view): {}",
// "main thread reply channel closed: {}".
[[nodiscard]] std::expected<OpenedPluginView, daw::audio_api::AudioError> open_view_on_main_thread(
    const PluginWindowApp& app, std::shared_ptr<PluginViewFactorySlot> view_factory, std::string window_label,
    float content_scale, bool floating);

} // namespace korvanel::plugin_window
