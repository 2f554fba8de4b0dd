/*
 * Keeps the main-thread dispatcher, window host and reply wait that window jobs use, and words the
 * error for a job whose wait failed.
 */
#include "korvanel/plugin_window/plugin_window_app.hpp"

#include "daw/core/fatal_invariant.hpp"

namespace korvanel::plugin_window {

PluginWindowApp::PluginWindowApp(std::shared_ptr<daw::audio_api::MainThreadDispatcher> main_thread,
                                 std::shared_ptr<PluginWindowHost> host, std::chrono::nanoseconds reply_wait)
    : main_thread_(std::move(main_thread)), host_(std::move(host)), reply_wait_(reply_wait) {
    // Tests the members, since the parameters have already been moved from.
    if (!main_thread_ || !host_) daw::core::fatal_invariant("plug-in window app needs a main thread and a window host");
}

daw::audio_api::AudioError main_thread_job_error(const MainThreadJobTexts& texts,
                                                 const daw::audio_api::MainThreadWaitFailure& failure) {
    // Each failure kind other than DispatchRefused gets the no_reply text. A refused open_view job
    // reads "run_on_main_thread (open_view): " followed by the failure's own text.
    const bool refused = failure.kind == daw::audio_api::MainThreadWaitFailure::Kind::DispatchRefused;
    std::string text(refused ? texts.post_failed : texts.no_reply);
    text += failure.text;
    return daw::audio_api::AudioError::io_error(std::move(text));
}

} // namespace korvanel::plugin_window
