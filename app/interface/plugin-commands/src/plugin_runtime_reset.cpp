#include "korvanel/plugin_commands/plugin_runtime_reset.hpp"

#include "korvanel/ara_bridge_registry/ara_bridge_teardown.hpp"
#include "korvanel/plugin_window/plugin_window_retirement.hpp"

#include "daw/engine/project_runtime_build.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace korvanel::ui::plugin_commands {

namespace {

using daw::audio_api::ArrivalKind;
using daw::engine::MasterCommand;

// The same owners always give the same mixer, whatever the order given.
std::vector<std::string> signal_path_tracks(std::vector<std::string> track_ids) {
    std::ranges::sort(track_ids);
    const auto [first, last] = std::ranges::unique(track_ids);
    track_ids.erase(first, last);
    return track_ids;
}

// Swaps the running engine's project runtime for a fresh one of these tracks,
// queued through the retrying sender; nothing without an engine (no restart
// can come between: the lifecycle lock is held for writing). The queue
// expects the old runtime until the engine worker hands it over; a refused
// swap withdraws that at once.
std::expected<void, std::string> replace_project_runtime(const PluginRuntimeResetServices& services,
                                                         const ProjectRuntimeResetArgs& args) {
    auto replacement = services.engine_state.with_engine(
        [&](daw::engine::AudioEngine* engine) -> std::unique_ptr<daw::plugin_host::ProjectRuntimeReplacement> {
            if (engine == nullptr) return nullptr;
            const std::vector<std::string> tracks = signal_path_tracks(args.audio_track_ids);
            auto built = std::make_unique<daw::plugin_host::ProjectRuntimeReplacement>(
                daw::engine::build_project_runtime_replacement(*engine, tracks));
            daw::engine::attach_project_runtime_meters(built->mixer, services.meters);
            return built;
        });
    if (!replacement) return {};
    services.retirement_queue.expect_arrival(ArrivalKind::ProjectRuntime);
    auto sent = audio_engine::send_whole(services.engine_state,
                                         MasterCommand{MasterCommand::ReplaceProjectRuntime{std::move(replacement)}},
                                         services.retry_pause);
    // Withdrawing may run releases that were waiting.
    if (!sent) services.retirement_queue.cancel_arrival(ArrivalKind::ProjectRuntime);
    return sent;
}

// Everything the control side held for the old project's plug-ins and tracks.
void forget_old_project(const PluginRuntimeResetServices& services, const ProjectRuntimeResetArgs& args) {
    services.engine_state.raise_project_runtime_generation();
    for (const daw::core::AudioSourceId source : services.ara_registry.reset()) {
        (void)services.engine_worker.send(engine_worker::Command::UnregisterPluginMusicalContext{source.value});
    }
    services.input_factory.forget_all_tracks();
    services.engine_state.last_input_per_track()->store({});
    {
        auto& sources = *services.engine_state.sources();
        const std::scoped_lock lock(sources.mutex);
        sources.value.reset_project_runtime(args.audio_track_ids);
    }
    services.param_registry.clear();
    services.panic_monitor.clear();
    services.latency_registry.clear();
    services.meters.retain_track_ids(args.track_ids);
    // A track of the old project does not lend its live strip to a namesake.
    services.engine_state.with_track_mixer_values(
        [&](audio_engine::TrackMixerValueTable& values) { values.retain_tracks(args.track_ids); });
    services.instance_map.entries()->clear();
    services.instance_map.midi_processor_chains()->clear();
    services.instance_map.effect_chains()->clear();
    (void)services.engine_worker.install_delay_compensation({});
}

} // namespace

std::expected<void, std::string> plugin_runtime_reset_for_project_load(const PluginRuntimeResetServices& services,
                                                                       const ProjectRuntimeResetArgs& args) {
    const daw::audio_api::MainThreadDispatcher& main_thread = *services.windows.main_thread();
    plugin_runtime::refuse_plugin_runtime_lock_on_main_thread(main_thread);
    const std::unique_lock lifecycle(services.engine_state.lifecycle_lock());
    const std::unique_lock operation = services.instance_map.lock_operation(main_thread);

    const std::vector<ara_bridge_registry::DisabledAraTransportGate> gates = services.ara_registry.disable_all();
    auto retirement = plugin_window::prepare_all_retirement(services.window_registry, services.windows);
    if (!retirement) {
        ara_bridge_registry::reopen_ara_gates(gates);
        return std::unexpected(retirement.error().display());
    }
    if (auto replaced = replace_project_runtime(services, args); !replaced) {
        ara_bridge_registry::reopen_ara_gates(gates);
        return replaced; // the batch, dropped uncommitted, clears its marks
    }

    // The window owners go on the main thread once the old runtime, its
    // plug-ins included, has been released there.
    services.retirement_queue.release_after_drain(
        [windows = services.windows, owners = retirement->take_owners(services.window_registry)]() mutable {
            (void)plugin_window::release_retired_window_owners_on_main_thread(windows, std::move(owners));
        });
    forget_old_project(services, args);
    return {};
}

} // namespace korvanel::ui::plugin_commands
