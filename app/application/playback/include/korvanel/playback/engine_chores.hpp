#pragma once
// The engine worker's chores once per cycle: following the running audio
// engine (a fresh clock source and a runtime compiled for its rate after every
// start), taking back what the audio thread retired (to the main thread where
// it must be released there, else released here), and publishing the
// transport snapshot when something changed. Engine worker thread; the engine
// slot is locked only to read the engine and take its retired items, the
// shared snapshot only for the copy. Nothing fails towards the worker.

#include "korvanel/playback/audio_engine_slot.hpp"
#include "korvanel/playback/playback_session_state.hpp"

#include "korvanel/engine_event/engine_event_sink.hpp"
#include "korvanel/engine_event/transport_payloads.hpp"

#include "daw/audio_api/main_thread_retirement_queue.hpp"
#include "daw/engine/shared_audio_clock.hpp"
#include "daw/plugin_host/graveyard_item.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace korvanel::playback {

// The last published snapshot, which command threads copy out
// ("transport_initial_snapshot"); the default before the first publication.
class SharedTransportSnapshot {
public:
    [[nodiscard]] engine_event::TransportSnapshot copy() const {
        const std::scoped_lock lock(mutex_);
        return value_;
    }
    void store(const engine_event::TransportSnapshot& snapshot) {
        const std::scoped_lock lock(mutex_);
        value_ = snapshot;
    }

private:
    mutable std::mutex mutex_;
    engine_event::TransportSnapshot value_;
};

// What the engine worker last followed: the clock block installed as the
// clock source and the rate the runtime was last rebuilt for.
struct AudioRuntimeGeneration {
    std::shared_ptr<const daw::engine::SharedAudioClock> clock_block;
    std::optional<std::uint32_t> sample_rate;
};

// The mixer's input sources, reopened for a new engine rate.
class MixerInputSourceFactory {
public:
    virtual ~MixerInputSourceFactory() = default;
    virtual void reset_for_engine_sample_rate(std::uint32_t sample_rate) = 0;
};

using PluginRetirementQueue = daw::audio_api::MainThreadRetirementQueue<daw::plugin_host::GraveyardItem>;

namespace engine_chores {

// The session's transport as the user interface sees it, under
// `snapshot_revision`. Its sample position is the clock's while playing and
// that of the transport's beats otherwise, so both name one position.
[[nodiscard]] engine_event::TransportSnapshot transport_snapshot(const PlaybackSessionState& session,
                                                                 std::uint64_t snapshot_revision);

// When dirty: the next snapshot revision, the shared copy overwritten, the
// event emitted, and clean again.
void emit_snapshot_if_dirty(bool& dirty, std::uint64_t& snapshot_counter, const PlaybackSessionState& session,
                            SharedTransportSnapshot& shared, engine_event::EngineEventSink& events);

// Follows the engine in the slot; true when the snapshot must be republished
// (a new engine or rate, or the engine gone, once).
bool sync_audio_runtime_generation(PlaybackSessionState& session, AudioEngineSlot& slot,
                                   MixerInputSourceFactory* mixer_inputs, AudioRuntimeGeneration& generation);

// Releases what the audio thread retired and asks it to drop unreferenced
// capture taps; without a queue everything is released here.
void drain_audio_runtime_and_release_taps(AudioEngineSlot& slot, PluginRetirementQueue* main_thread);

} // namespace engine_chores

} // namespace korvanel::playback
