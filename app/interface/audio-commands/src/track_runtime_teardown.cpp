#include "korvanel/audio_commands/track_runtime_teardown.hpp"

#include "korvanel/audio_commands/track_input_commands.hpp"
#include "korvanel/plugin_runtime/delay_compensation_sync.hpp"
#include "korvanel/plugin_runtime/instance_ids_for_sources.hpp"
#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"
#include "korvanel/plugin_window/plugin_window_retirement.hpp"

#include "daw/engine/track_input_source_id.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace korvanel::audio_commands {

namespace {

using daw::audio_api::ArrivalKind;
using daw::core::AudioSourceId;
using daw::engine::MasterCommand;
using plugin_runtime::PluginInstanceMap;

std::vector<AudioSourceId> chain_of(const PluginInstanceMap::Chains& chains, AudioSourceId owner) {
    const auto list = chains.find(owner);
    return list == chains.end() ? std::vector<AudioSourceId>{} : list->second;
}

// Whose plug-ins the teardown takes: an instrument track's instrument (none
// when the track has none), an audio track's input source.
struct TrackOwner {
    std::optional<AudioSourceId> source;
    std::vector<AudioSourceId> affected; // the owner's plug-ins, in chain order
};

TrackOwner track_owner(const PluginInstanceMap& map, const RemoveTrackInputRuntimeArgs& args) {
    if (args.track_kind == TrackInputRuntimeKind::Audio) {
        const AudioSourceId input = daw::engine::track_input_source_id(args.track_id);
        return {input, chain_of(*map.effect_chains(), input)};
    }
    const std::optional<AudioSourceId> instrument = map.instrument_for_track(args.track_id);
    if (!instrument) return {};
    std::vector<AudioSourceId> affected{*instrument};
    std::ranges::copy(chain_of(*map.midi_processor_chains(), *instrument), std::back_inserter(affected));
    std::ranges::copy(chain_of(*map.effect_chains(), *instrument), std::back_inserter(affected));
    return {instrument, std::move(affected)};
}

// Queues the removal on the running engine through the retrying sender;
// nothing without one (no restart can come between: it waits for the
// lifecycle lock held here), or for an instrument track without instrument.
// The retirement queue is told to wait for a track signal path only when one
// surely comes back: an audio track whose chain holds plug-ins (an instrument
// node comes back as an ordinary source, which nothing counts). A refused
// command withdraws it.
std::expected<void, std::string> queue_removal(const TrackRuntimeTeardownServices& services,
                                               const RemoveTrackInputRuntimeArgs& args, const TrackOwner& owner) {
    const bool running =
        services.engine_state.with_engine([](const daw::engine::AudioEngine* engine) { return engine != nullptr; });
    if (!running || !owner.source) return {};
    const bool instrument = args.track_kind == TrackInputRuntimeKind::Instrument;
    const bool expected_arrival = !instrument && !owner.affected.empty();
    if (expected_arrival) services.retirement_queue.expect_arrival(ArrivalKind::TrackSignalPath);
    auto sent = audio_engine::send_whole(services.engine_state,
                                         instrument ? MasterCommand{MasterCommand::RemoveSource{*owner.source}}
                                                    : MasterCommand{MasterCommand::RemoveTrackSignalPath{*owner.source}},
                                         services.retry_pause);
    // Withdrawing may run releases that were waiting.
    if (!sent && expected_arrival) services.retirement_queue.cancel_arrival(ArrivalKind::TrackSignalPath);
    return sent;
}

// Takes the owner's plug-ins out of the instance map; answers them.
std::vector<AudioSourceId> remove_from_map(PluginInstanceMap& map, const RemoveTrackInputRuntimeArgs& args,
                                           const TrackOwner& owner) {
    if (args.track_kind == TrackInputRuntimeKind::Instrument) {
        return owner.source ? map.remove_instrument_owner(*owner.source) : std::vector<AudioSourceId>{};
    }
    auto entries = map.entries();
    auto chains = map.effect_chains();
    const auto list = chains->find(*owner.source);
    if (list == chains->end()) return {};
    std::vector<AudioSourceId> removed = std::move(list->second);
    chains->erase(list);
    for (const AudioSourceId source : removed) entries->erase(source);
    return removed;
}

} // namespace

std::expected<void, std::string> destroy_track_runtime_owner(const TrackRuntimeTeardownServices& services,
                                                             const RemoveTrackInputRuntimeArgs& args) {
    const auto operation = plugin_runtime::lock_plugin_runtime_operation_alone(
        services.engine_state.lifecycle_lock(), services.instance_map, *services.windows.main_thread());
    const TrackOwner owner = track_owner(services.instance_map, args);

    auto retirement =
        plugin_window::prepare_source_retirement(services.window_registry, services.windows, owner.affected);
    if (!retirement) return std::unexpected(retirement.error().display());
    const std::vector<ara_bridge_registry::DisabledAraTransportGate> gates =
        services.ara_registry.disable_sources(owner.affected);
    if (auto queued = queue_removal(services, args, owner); !queued) {
        ara_bridge_registry::reopen_ara_gates(gates);
        return queued; // the batch, dropped uncommitted, clears its marks
    }

    // From here on the teardown always succeeds; the first problem is reported.
    std::optional<std::string> warning;
    const auto warn = [&](std::string text) {
        if (!warning) warning = std::move(text);
    };
    // The view factories go on the main thread after the retired plug-ins.
    services.retirement_queue.release_after_drain(
        [windows = services.windows, owners = retirement->take_owners(services.window_registry)]() mutable {
            (void)plugin_window::release_retired_window_owners_on_main_thread(windows, std::move(owners));
        });
    ara_bridge_registry::forget_ara_bridges(
        services.ara_registry, owner.affected,
        [&](AudioSourceId bridged) {
            (void)services.engine_worker.send(engine_worker::Command::UnregisterPluginMusicalContext{bridged.value});
        },
        services.emit);
    if (args.track_kind == TrackInputRuntimeKind::Audio) {
        (void)services.engine_state.unregister_track_input_source(args.track_id);
        auto& sources = *services.engine_state.sources();
        const std::scoped_lock lock(sources.mutex);
        sources.value.remove_track_effect_owner(args.track_id);
    }
    if (auto forgotten = forget_track_input_control_state(*services.engine_state.last_input_per_track(),
                                                          services.input_factory, args.track_id);
        !forgotten) {
        warn(std::move(forgotten.error()));
    }
    const std::vector<AudioSourceId> removed = remove_from_map(services.instance_map, args, owner);
    const std::vector<plugin_runtime::SourceInstanceId> labels =
        plugin_runtime::instance_ids_for_sources(removed, services.window_registry, services.param_registry);
    for (const AudioSourceId source : removed) (void)services.window_registry.deregister(source);
    plugin_runtime::deregister_plugin_sources(labels, services.param_registry, services.panic_monitor,
                                              services.latency_registry);
    services.meters.unregister(daw::engine::MeterKey::track(args.track_id));
    plugin_runtime::sync_delay_compensation(services.engine_worker, services.instance_map, services.latency_registry);
    if (warning) std::fprintf(stderr, "[mixer] post-remove cleanup warning: %s\n", warning->c_str());
    return {};
}

} // namespace korvanel::audio_commands
