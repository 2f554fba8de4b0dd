/*
 * Resizes an open plug-in view, either directly or as a job on the main thread. The job only
 * carries the arguments to the direct call, so both ways treat an absent view and a failed resize
 * alike.
 */
#include "korvanel/plugin_window/plugin_view_resize.hpp"

#include "korvanel/plugin_window/main_thread_release.hpp"

#include "daw/plugin_api/plugin_audio_error.hpp"

#include <utility>

namespace korvanel::plugin_window {

namespace {

using daw::audio_api::AudioError;

constexpr MainThreadJobTexts kResizeViewTexts{"run_on_main_thread (resize_view): ",
                                              "main thread reply channel closed: "};

} // namespace

std::expected<void, AudioError> resize_plugin_view_now(PluginViewHolder& holder, std::uint32_t width,
                                                       std::uint32_t height) {
    auto view = holder.lock();
    // An empty holder counts as success, so a resize that arrives after the view has gone is no
    // error.
    if (!*view) return {};
    (*view)->set_host_resize_in_progress(true);
    // The result is kept rather than returned at once, so that the in-progress flag is cleared
    // after a failed resize too.
    auto resized = (*view)->resize(width, height);
    (*view)->set_host_resize_in_progress(false);
    if (!resized) return std::unexpected(daw::plugin_api::to_audio_error(resized.error()));
    return {};
}

std::expected<void, AudioError> resize_view_on_main_thread(const PluginWindowApp& app,
                                                           std::shared_ptr<PluginViewHolder> view, std::uint32_t width,
                                                           std::uint32_t height) {
    return run_window_job(app, kResizeViewTexts,
                          [holder = MainThreadRelease(app.main_thread(), std::move(view)), width, height]() mutable {
                              return resize_plugin_view_now(**holder, width, height);
                          });
}

} // namespace korvanel::plugin_window
