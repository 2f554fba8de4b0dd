#include "korvanel/bootstrap/exit_callback.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/bootstrap/bootstrap_runtime_handles.hpp"
#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/mixdown_commands/mixdown_state.hpp"

namespace korvanel::bootstrap {

void on_run_event(const shell::AppHandle& app, shell::RunEvent event) {
    if (event != shell::RunEvent::Exit) return;
    // The task pool waits for its running tasks before the exit owners run, so
    // an export under way is told to stop here: it ends within a block and
    // removes only its own unfinished file.
    if (auto mixdown = app.try_state<mixdown_commands::MixdownState>()) mixdown->cancel_for_exit();
    // The loop takes no more jobs: what the stopping threads retire waits for
    // the audio engine's exit owner, which releases it here on the main thread.
    if (auto queue = app.state<audio_engine::AudioEngineState>().retirement_queue()) queue->hold();
    // Everything that emits through the event sink or touches plug-ins stops
    // before the engine worker, which owns the playback session.
    app.state<BootstrapRuntimeHandles>().shutdown();
    app.state<engine_worker::Engine>().shutdown();
}

} // namespace korvanel::bootstrap
