#pragma once
// The plug-in instruments' side of playback: the instrument scheduler over the
// compiled instrument MIDI and the map of instrument nodes, turned into MIDI
// event blocks for the audio engine one window at a time (running on across
// the loop end, whose releases and chased notes go on the wrap's sample), plus
// the panic and live-input blocks. Engine worker thread only; every
// block goes to the engine as a master command through the dispatch backlog,
// which keeps what the full ring refuses for the next dispatch. A dispatch
// schedules at most 256 blocks and allocates only the blocks it sends (the
// list they are scheduled into is reserved once).

#include "korvanel/playback_compiler/compiled_runtime_snapshot.hpp"
#include "korvanel/playback/dispatch_backlog.hpp"
#include "korvanel/playback/playback_engine.hpp"

#include "daw/audio_api/midi_event_block.hpp"
#include "daw/audio_api/timed_midi_event.hpp"
#include "daw/core/source_id.hpp"
#include "daw/scheduler/delay_compensation.hpp"
#include "daw/scheduler/instrument_scheduler.hpp"
#include "daw/scheduler/schedule_contract.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvanel::playback {

// One event of live input or audition for an instrument node.
struct LiveInstrumentEvent {
    daw::core::AudioSourceId source;
    daw::audio_api::TimedMidiEvent event;
    friend bool operator==(const LiveInstrumentEvent&, const LiveInstrumentEvent&) = default;
};

inline constexpr std::size_t kScheduledInstrumentBlocks = 256;
inline constexpr std::size_t kLiveMidiBlockCapacity = 128;

class InstrumentPlaybackRuntime {
public:
    // Empty: no nodes, the scheduler at 120 bpm and 48000 Hz.
    InstrumentPlaybackRuntime();

    using RebuildCursors = daw::scheduler::InstrumentScheduler::RebuildCursors;
    // The snapshot's instrument MIDI and node map, the cursors at `beat` (or
    // where the blocks already handed out end) without chasing, the schedule
    // `schedule_offset` ahead of the timeline. The second form takes the
    // snapshot's lists over.
    void rebuild_from_snapshot(const CompiledRuntimeSnapshot& snapshot, double beat,
                               RebuildCursors cursors = RebuildCursors::AtBeat, std::uint64_t schedule_offset = 0);
    void rebuild_from_snapshot(CompiledRuntimeSnapshot&& snapshot, double beat,
                               RebuildCursors cursors = RebuildCursors::AtBeat, std::uint64_t schedule_offset = 0);

    // Each node's block for the schedule window [start, start + frames), with
    // its plug-in delay, wrapping at the end of `loop` (releases and chased
    // notes on the loop end's sample): SubmitInstrumentMidiBlock.
    void dispatch_midi(PlaybackEngine& engine, DispatchBacklog& backlog, std::uint64_t midi_epoch,
                       const daw::scheduler::DelayCompensationSource& delay_source,
                       const std::optional<daw::transport::LoopSamples>& loop, std::uint64_t start,
                       std::uint32_t frames);
    // All notes off for every node, replacing what each still had pending.
    void dispatch_plugin_panic(PlaybackEngine& engine, DispatchBacklog& backlog, std::uint64_t midi_epoch,
                               std::uint64_t start, std::uint32_t frames);
    // Each event alone in a block of room for 128, merged with the node's pending live MIDI.
    void dispatch_live_midi(PlaybackEngine& engine, DispatchBacklog& backlog, std::uint64_t midi_epoch,
                            std::span<const LiveInstrumentEvent> events, std::uint64_t start, std::uint32_t frames);

    [[nodiscard]] daw::scheduler::InstrumentScheduler& scheduler() noexcept { return scheduler_; }
    [[nodiscard]] const daw::scheduler::InstrumentScheduler& scheduler() const noexcept { return scheduler_; }
    [[nodiscard]] const InstrumentSourceMap& instrument_sources() const noexcept { return instrument_sources_; }

    // The keys each track's schedule has sounding, by track id.
    using SoundingKeys = std::unordered_map<std::string, daw::scheduler::ChannelKeySet>;
    [[nodiscard]] SoundingKeys sounding_keys() const;
    // After a rebuild while playing, for the new schedule that starts at
    // timeline sample `sample`: every node is settled (SettleInstrumentNotes,
    // at `backlog`'s next flush, so after the new epoch and ahead of the new
    // schedule's first block) with the keys its track holds across `sample`,
    // whose note-offs the schedule still brings; of `before`, those keys
    // sound on in the scheduler.
    void settle_after_rebuild(const SoundingKeys& before, DispatchBacklog& backlog, std::uint64_t midi_epoch,
                              std::uint64_t sample);

private:
    daw::scheduler::InstrumentScheduler scheduler_;
    daw::scheduler::ScheduledEventBuffer<daw::scheduler::InstrumentMidiBlock> scheduled_;
    InstrumentSourceMap instrument_sources_;
};

} // namespace korvanel::playback
