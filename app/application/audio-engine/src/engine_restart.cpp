/*
 * Destroys the old engine, clears everything that described its plug-ins and tracks, and then
 * opens the next one silently. The teardown is not undone when the open fails, so the caller has
 * to open another engine itself.
 */
#include "korvanel/audio_engine/engine_restart.hpp"

#include "korvanel/audio_engine/effect_owner_list.hpp"

namespace korvanel::audio_engine {

std::expected<std::unique_ptr<daw::engine::AudioEngine>, daw::audio_api::AudioError> restart_after_runtime_teardown(
    std::unique_ptr<daw::engine::AudioEngine> old_engine, RuntimeTeardown teardown, const OutputOpenRequest& request,
    AudioEngineDeviceRuntime& runtime) {
    // Stops the stream and the control worker; the mixer and its
    // plug-ins go to the main-thread retirement queue.
    old_engine.reset();
    if (teardown.window_retirement) {
        // Comes after the engine reset, which is what puts the plug-ins into the retirement queue.
        teardown.window_retirement->commit_on_main_thread();
        teardown.window_retirement.reset();
    }
    teardown.services.clear_parameter_registry();
    teardown.panic_monitors.clear();
    teardown.services.clear_latency_registry();
    teardown.services.clear_instance_entries();
    teardown.services.clear_effect_chains();
    teardown.services.clear_midi_processor_chains();
    teardown.state.raise_project_runtime_generation();
    {
        // The list is built before locking, because sorted_effect_owners takes the same mutex
        // itself. The owners survive the reset; the rest of the project runtime starts over.
        std::vector<std::string> owners = sorted_effect_owners(*teardown.state.sources());
        const std::scoped_lock lock(teardown.state.sources()->mutex);
        teardown.state.sources()->value.reset_project_runtime(std::move(owners));
    }
    teardown.state.last_input_per_track()->store({});
    teardown.inputs.forget_all_tracks();
    teardown.services.send_empty_delay_compensation();
    auto opened = runtime.open_silent(request);
    // A failed open gives no engine to adopt, and its error is passed on unchanged.
    if (opened) teardown.state.adopt(**opened);
    return opened;
}

} // namespace korvanel::audio_engine
