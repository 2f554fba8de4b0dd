/*
 * Opens a plug-in's editor view inside an existing window and returns it with the size,
 * resizability and resize requests it reports. The outer function only moves its arguments into a
 * main-thread job. The job locks the factory slot, looks up the parent window's native handle,
 * opens the view, then sets it up and questions it.
 */
#include "korvanel/plugin_window/plugin_view_open.hpp"

#include "korvanel/plugin_window/main_thread_release.hpp"

#include "daw/plugin_api/plugin_audio_error.hpp"

#include <utility>

namespace korvanel::plugin_window {

namespace {

using daw::audio_api::AudioError;

constexpr MainThreadJobTexts kOpenViewTexts{"run_on_main_thread (open_view): ", "main thread reply channel closed: "};

std::expected<OpenedPluginView, AudioError> open_view_now(const PluginWindowApp& app, PluginViewFactorySlot& slot,
                                                          const std::string& label, float content_scale,
                                                          bool floating) {
    PluginWindowHost& host = app.host();
    // The guard lives until the function returns, so code going through the slot cannot take the
    // factory between this check and open_view.
    auto factory = slot.lock();
    if (!*factory) return std::unexpected(AudioError::io_error("view factory is None (= already detached?)"));
    auto parent = host.native_handle(label);
    if (!parent) return std::unexpected(AudioError::io_error("window_handle: " + parent.error()));
    // A window that cannot be made floating does not stop the opening; the result is dropped on
    // purpose.
    if (floating) (void)host.make_floating(label);
    auto opened = (*factory)->open_view(*parent);
    if (!opened) return std::unexpected(daw::plugin_api::to_audio_error(opened.error()));
    PluginViewPtr view(opened->release());
    (void)view->try_set_content_scale(content_scale);
    // A floating editor's window follows the sizes its plug-in asks for at once.
    if (floating) {
        // Stored in the view and called after this function is over, hence the copies of `app` and
        // `label`. It answers false off the main thread or when the host refuses the size.
        view->set_window_resizer([app, label](std::uint32_t width, std::uint32_t height) {
            return app.is_main_thread() && app.host().set_inner_size(label, PhysicalSize{width, height}).has_value();
        });
    }
    // Read into locals first, because the braced result moves `view` in its first member and it
    // could not be asked afterwards.
    const auto [width, height] = view->requested_size();
    const bool can_resize = view->can_resize();
    auto resize_requests = view->resize_requests();
    return OpenedPluginView{std::move(view), width, height, can_resize, std::move(resize_requests)};
}

} // namespace

std::expected<OpenedPluginView, AudioError> open_view_on_main_thread(const PluginWindowApp& app,
                                                                     std::shared_ptr<PluginViewFactorySlot> view_factory,
                                                                     std::string window_label, float content_scale,
                                                                     bool floating) {
    return run_window_job(app, kOpenViewTexts,
                          [app, slot = MainThreadRelease(app.main_thread(), std::move(view_factory)),
                           label = std::move(window_label), content_scale, floating]() mutable {
                              return open_view_now(app, **slot, label, content_scale, floating);
                          });
}

} // namespace korvanel::plugin_window
