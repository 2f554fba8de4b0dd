#pragma once
// The window requests of the editor-window operations, made on the main
// thread from the worker the operation runs on: waited for (a refused post
// and a missing reply become "run_on_main_thread (plugin window): {}" and
// "main thread reply channel closed: {}"), or posted when nobody needs the
// outcome (close requests, whose failures are ignored).

#include "korvanel/plugin_window/plugin_view_close.hpp"
#include "korvanel/plugin_window/plugin_window_app.hpp"
#include "korvanel/plugin_window/plugin_window_entry.hpp"

#include "daw/audio_api/audio_error.hpp"

#include <optional>
#include <string>
#include <utility>

namespace korvanel::plugin_window {

inline constexpr MainThreadJobTexts kWindowStepTexts{"run_on_main_thread (plugin window): ",
                                                     "main thread reply channel closed: "};

// `job` answers std::expected<T, AudioError>; so does this call.
template <class Job>
auto run_window_step(const PluginWindowApp& app, Job job) {
    return run_window_job(app, kWindowStepTexts, std::move(job));
}

// Records `window` in `slot`; the view of a record it replaces (whose window
// went without it) is closed, and that close's error is the answer, the new
// window staying recorded.
inline std::expected<void, daw::audio_api::AudioError> record_window(const PluginWindowApp& app,
                                                                    Guarded<std::optional<OpenedPluginWindow>>& slot,
                                                                    const OpenedPluginWindow& window) {
    std::optional<OpenedPluginWindow> older;
    {
        auto recorded = slot.lock();
        older = std::exchange(*recorded, window);
    }
    if (!older) return {};
    return close_opened_plugin_view_on_main_thread(app, older->view, older->closing);
}

// Gives the window its handler, waiting so the handler is in place when the
// operation returns (a window that went meanwhile gets none).
inline void set_handler_on_main_thread(const PluginWindowApp& app, std::string label,
                                       PluginWindowEventHandler handler) {
    (void)run_window_step(app, [app, label = std::move(label), handler = std::move(handler)]() mutable
                               -> std::expected<void, daw::audio_api::AudioError> {
        (void)app.host().set_event_handler(label, std::move(handler));
        return {};
    });
}

// Asks the window, when there is one, to close on a later turn of the main thread.
inline void post_close_request(const PluginWindowApp& app, std::string label) {
    (void)app.post([app, label = std::move(label)] {
        if (app.host().has_window(label)) (void)app.host().request_close(label);
    });
}

} // namespace korvanel::plugin_window
