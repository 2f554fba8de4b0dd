/*
 * Keeps the session, its published transport state and retired plug-in objects in step with an
 * audio engine that may appear, change its rate or vanish between calls. The engine is reached
 * through a slot, inside a callback that only copies or takes values out; rebuilding and
 * reclaiming follow after it returns. The caller holds the memory between calls: a dirty flag and
 * counter for snapshots, and the last seen clock block and rate, against which a new engine is
 * told from a mere change of rate.
 */
#include "korvanel/playback/engine_chores.hpp"

#include "daw/engine/master_command.hpp"

#include <utility>
#include <vector>

namespace korvanel::playback::engine_chores {

namespace {

using daw::plugin_host::GraveyardItem;

} // namespace

engine_event::TransportSnapshot transport_snapshot(const PlaybackSessionState& session,
                                                   std::uint64_t snapshot_revision) {
    const daw::transport::Transport& t = session.transport.transport();
    // While playing the engine's counter leads and the beats follow it; a
    // stopped or paused transport stands where the session put it, and the
    // counter may still show the block the audio thread played last.
    const std::uint64_t samples = session.status == daw::transport::TransportStatus::Playing
                                      ? session.clock.current_sample_position(t)
                                      : t.position_samples(session.sample_rate());
    // The bpm is that of the tempo map's first point, wherever the position stands, so the map
    // must hold at least one point.
    return {
        .status = session.status,
        .position_beats = t.position_beats,
        .insertion_marker = t.return_position_beats,
        .position_samples = samples,
        .project_revision = session.project_revision,
        .transport_revision = session.transport_revision,
        .snapshot_revision = snapshot_revision,
        .sync_mode = session.clock.external_sync_status().mode,
        .bpm = static_cast<float>(t.tempo_map.points().front().bpm),
        .loop_enabled = t.loop_enabled,
        .loop_start = t.loop_start_beats,
        .loop_end = t.loop_end_beats,
    };
}

void emit_snapshot_if_dirty(bool& dirty, std::uint64_t& snapshot_counter, const PlaybackSessionState& session,
                            SharedTransportSnapshot& shared, engine_event::EngineEventSink& events) {
    if (!dirty) return;
    // Counts only snapshots that go out; a clean call leaves the revision as it was.
    increment_saturating(snapshot_counter);
    engine_event::TransportSnapshot snapshot = transport_snapshot(session, snapshot_counter);
    // Stored before the event is built, because the event takes the snapshot by move.
    shared.store(snapshot);
    events.emit(engine_event::EngineEvent::TransportSnapshot{std::move(snapshot)});
    dirty = false;
}

bool sync_audio_runtime_generation(PlaybackSessionState& session, AudioEngineSlot& slot,
                                   MixerInputSourceFactory* mixer_inputs, AudioRuntimeGeneration& generation) {
    std::shared_ptr<const daw::engine::SharedAudioClock> clock;
    std::uint32_t rate = kFallbackSampleRate;
    const bool running = slot.with_engine([&](RunningAudioEngine& engine) {
        clock = engine.clock_block();
        rate = engine.device_config().sample_rate;
    });
    if (!running || clock == nullptr) {
        // Takes the last rate and forgets it, so the wall clock carries on at the engine's rate:
        // after 96000 Hz it runs at 96000, not at the fallback.
        const std::optional<std::uint32_t> last_rate = std::exchange(generation.sample_rate, std::nullopt);
        // With no remembered clock block the session is already off the engine, so repeated calls
        // report no change.
        if (generation.clock_block == nullptr) return false;
        generation.clock_block.reset();
        session.runtime.dispatch_backlog.clear();
        session.runtime.dispatched_until.reset();
        session.runtime.dispatch_at_jump = false;
        session.clock.set_wall_clock_fallback(last_rate.value_or(kFallbackSampleRate));
        return true;
    }
    if (clock == generation.clock_block && generation.sample_rate == rate) return false;
    // A new rate on the same clock block skips this part: the backlog and the clock source stay,
    // and just the rate-dependent work below runs.
    if (clock != generation.clock_block) {
        // What the old engine refused or was sent ahead is meant for its nodes,
        // not the new ones'.
        session.runtime.dispatch_backlog.clear();
        session.runtime.dispatched_until.reset();
        session.runtime.dispatch_at_jump = false;
        // Copies the pointer, so the move into the generation has to come after it.
        session.clock.set_source(std::make_unique<InternalClockSource>(clock));
        generation.clock_block = std::move(clock);
    }
    (void)session.rebuild_runtime_for_sample_rate(rate);
    if (mixer_inputs != nullptr) mixer_inputs->reset_for_engine_sample_rate(rate);
    generation.sample_rate = rate;
    return true;
}

void drain_audio_runtime_and_release_taps(AudioEngineSlot& slot, PluginRetirementQueue* main_thread) {
    std::vector<GraveyardItem> items;
    (void)slot.with_engine([&](RunningAudioEngine& engine) {
        items = engine.take_graveyard_items();
        (void)engine.send(daw::engine::MasterCommand{daw::engine::MasterCommand::ReleaseUnreferencedTaps{}});
    });
    // Released after the slot is unlocked: plug-in teardown can be slow.
    for (GraveyardItem& item : items) {
        // Without a main-thread queue an item is reclaimed here even if it asks for the main
        // thread.
        if (main_thread == nullptr || !item.needs_main_thread_reclaim()) {
            std::move(item).reclaim_on_control_thread();
            continue;
        }
        // Read now, because the item is moved from in the next step.
        const GraveyardItem::Kind kind = item.kind();
        main_thread->retire(std::move(item));
        // The main thread counts the arrivals of these two kinds it waits for.
        if (kind == GraveyardItem::Kind::ProjectRuntime) {
            main_thread->cancel_arrival(daw::audio_api::ArrivalKind::ProjectRuntime);
        } else if (kind == GraveyardItem::Kind::TrackSignalPath) {
            main_thread->cancel_arrival(daw::audio_api::ArrivalKind::TrackSignalPath);
        }
    }
}

} // namespace korvanel::playback::engine_chores
