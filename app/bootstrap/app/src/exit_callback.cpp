#include "korvanel/bootstrap/exit_callback.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/bootstrap/bootstrap_runtime_handles.hpp"
#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/mixdown_commands/mixdown_state.hpp"
#include "korvanel/plugin_window/plugin_window_context.hpp"
#include "korvanel/plugin_window/plugin_window_retirement.hpp"

#include "daw/plugin_vst3/vst3_host.hpp"

#include <cstdio>
#include <expected>
#include <utility>

namespace korvanel::bootstrap {

namespace {

// As a removal does before its instance goes: the editors close and the view
// factories are released here on the main thread, so no ARA bridge's
// teardown at the audio engine's exit waits for an editor of its plug-in.
void retire_plugin_windows(const shell::AppHandle& app) {
    const auto windows = app.try_state<plugin_window::PluginWindowContext>();
    if (!windows) return;
    auto retirement = plugin_window::prepare_all_retirement(*windows->registry, windows->app);
    const std::expected<void, daw::audio_api::AudioError> released =
        retirement ? plugin_window::release_retired_window_owners_on_main_thread(
                         windows->app, retirement->take_owners(*windows->registry))
                   : std::unexpected(std::move(retirement.error()));
    if (!released) {
        std::fprintf(stderr, "[plugin_window] exit retirement failed: %s\n", released.error().display().c_str());
    }
}

} // namespace

void on_run_event(const shell::AppHandle& app, shell::RunEvent event) {
    if (event != shell::RunEvent::Exit) return;
    // The loop has run its last jobs; a bridge whose teardown starts from now
    // on hands its main-thread part to the exit's service instead.
    if (auto host = app.try_state<daw::plugin_vst3::Vst3Host>()) host->exit_main_thread()->open_for_coordinators();
    // The task pool waits for its running tasks before the exit owners run, so
    // an export under way is told to stop here: it ends within a block and
    // removes only its own unfinished file.
    if (auto mixdown = app.try_state<mixdown_commands::MixdownState>()) mixdown->cancel_for_exit();
    // The loop takes no more jobs: what the stopping threads retire waits for
    // the audio engine's exit owner, which releases it here on the main thread.
    if (auto queue = app.state<audio_engine::AudioEngineState>().retirement_queue()) queue->hold();
    retire_plugin_windows(app);
    // Everything that emits through the event sink or touches plug-ins stops
    // before the engine worker, which owns the playback session.
    app.state<BootstrapRuntimeHandles>().shutdown();
    app.state<engine_worker::Engine>().shutdown();
}

} // namespace korvanel::bootstrap
