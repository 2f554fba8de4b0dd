#pragma once
// Turns the compiled notes and controllers of instrument tracks into one
// MidiEventBlock per track for each coming sample window, moved earlier by the
// delay compensation of the track's instrument node so that instruments with
// latency get their input in time. Windows are in schedule positions (the
// position playback runs on through every loop wrap, equal to the timeline
// until the first wrap after a jump): a track that reaches the end of an
// active loop releases whatever it leaves sounding on the loop end's sample,
// goes on at the loop start and chases the notes held there on that same
// sample. Keeps a read cursor per track, chases the notes held across a seek
// and tracks the keys it left sounding. Runs on a control thread (engine
// worker, offline render); it allocates freely and never runs on the audio
// thread. No threads, no locks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "daw/audio_api/midi_event_block.hpp"
#include "daw/audio_api/timed_midi_event.hpp"
#include "daw/core/source_id.hpp"
#include "daw/scheduler/channel_key_set.hpp"
#include "daw/scheduler/delay_compensation.hpp"
#include "daw/scheduler/schedule_contract.hpp"
#include "daw/transport/loop_samples.hpp"
#include "daw/transport/tempo_map.hpp"

namespace daw::scheduler {

namespace compiled_target {
// The instrument node of an instrument track.
struct InstrumentTrack {
    std::string track_id;
    core::AudioSourceId source; // the instrument node in the mixer
    friend bool operator==(const InstrumentTrack&, const InstrumentTrack&) = default;
};
// The hardware MIDI output of a MIDI track.
struct MidiOutputTrack {
    std::string track_id;
    std::optional<std::string> port; // none: every output port
    std::uint8_t channel = 0;        // 0 ... 15
    friend bool operator==(const MidiOutputTrack&, const MidiOutputTrack&) = default;
};
} // namespace compiled_target

using CompiledTarget = std::variant<compiled_target::InstrumentTrack, compiled_target::MidiOutputTrack>;

// A track event at its absolute sample.
struct PositionedMidiEvent {
    std::uint64_t sample = 0;
    audio_api::TimedMidiEvent event;
    friend bool operator==(const PositionedMidiEvent&, const PositionedMidiEvent&) = default;
};

// The project compiler's events of one track, kept apart per target so that
// no event carries its track: sorted by sample, at one sample note-offs, then
// note-ons, then the rest. Frame offsets are 0 as compiled.
struct CompiledMidiTrack {
    CompiledTarget target;
    std::vector<PositionedMidiEvent> events;
    friend bool operator==(const CompiledMidiTrack&, const CompiledMidiTrack&) = default;
};

struct HeldVoice {
    std::uint8_t channel = 0;
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;
    friend auto operator<=>(const HeldVoice&, const HeldVoice&) = default;
};

// A block for an instrument node; `panic` marks a block of build_plugin_panic_block.
struct InstrumentMidiBlock {
    audio_api::MidiEventBlock block;
    core::AudioSourceId source;
    bool panic = false;
};

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Track id to the source id of its instrument node.
using InstrumentSourceMap = std::unordered_map<std::string, core::AudioSourceId, StringHash, std::equal_to<>>;

inline constexpr std::size_t kInstrumentBlockCapacity = 4096;
inline constexpr std::size_t kPanicBlockEvents = 16 * 128;

class InstrumentScheduler {
public:
    // Empty, at 120 bpm and 48000 Hz.
    InstrumentScheduler();

    // Where the cursors go on a rebuild.
    enum class RebuildCursors : std::uint8_t {
        AtBeat,            // every track at `beat`
        AfterHandedOut,    // a track already known where its handed-out blocks ended, so that
                           // blocks already sent are neither repeated nor left with a gap; others at `beat`
    };
    // Rebuilds every track from the instrument-track lists, merged by track
    // id (MIDI-output lists are ignored; the node a block goes to comes from
    // the instrument-source map at scheduling time), and places the cursors
    // as `cursors` says, without chasing; `schedule_offset` is how far the
    // schedule position runs ahead of the timeline at `beat` (the loop passes
    // played since the last jump). Lists that are not in the compiled order
    // are sorted; lists moved in are taken over without a copy.
    void rebuild_from_compiled(std::vector<CompiledMidiTrack> tracks, const transport::TempoMap& tempo_map,
                               std::uint32_t sample_rate, double beat,
                               RebuildCursors cursors = RebuildCursors::AtBeat, std::uint64_t schedule_offset = 0);
    // Repositions at the sample of `beat` and chases the held notes: a jump,
    // after which schedule positions are timeline samples again.
    void seek(double beat);
    void reposition_cursors(std::uint64_t sample, bool skip_chase);

    // The track's block for the schedule window [start, end): pending chase
    // notes first, then its events up to the look-ahead limit (end + delay),
    // which becomes the track's handed-out limit; with `loop`, the track wraps
    // at its end as the header says. Nothing for an unknown track, an empty
    // window or a block that would be empty.
    [[nodiscard]] std::optional<audio_api::MidiEventBlock> schedule_track_block(
        std::string_view track_id, std::uint64_t start, std::uint64_t end, std::uint32_t delay,
        std::uint64_t midi_epoch, const std::optional<transport::LoopSamples>& loop);

    // Inspection, for the session's bookkeeping and tests.
    [[nodiscard]] const ChannelKeySet* sounding_keys(std::string_view track_id) const;
    [[nodiscard]] std::span<const PositionedMidiEvent> track_events(std::string_view track_id) const;
    [[nodiscard]] std::optional<std::size_t> cursor(std::string_view track_id) const;
    // Every event of the track before this schedule position has been handed out (or sought past).
    [[nodiscard]] std::optional<std::uint64_t> handed_out_until(std::string_view track_id) const;
    [[nodiscard]] std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    // Events walked so far to find the voices held at a chase point: each track
    // walks its events once per chase point (a loop start, a seek), not per pass.
    [[nodiscard]] std::uint64_t chase_events_scanned() const noexcept { return chase_events_scanned_; }

    // The keys of the track's notes that start before `sample` and end after
    // it: those whose note-offs a schedule from `sample` on still brings.
    [[nodiscard]] ChannelKeySet keys_held_across(std::string_view track_id, std::uint64_t sample) const;
    // After a rebuild while notes sound: of `before` (the keys the track had
    // sounding), those it holds across `sample` sound on, as if struck here.
    void keep_sounding_held_across(std::string_view track_id, const ChannelKeySet& before, std::uint64_t sample);

private:
    struct Track {
        std::vector<PositionedMidiEvent> events; // sorted
        std::size_t cursor = 0;
        std::uint64_t handed_out_until = 0; // a schedule position
        std::uint64_t shift = 0;            // schedule position less timeline sample in the current pass
        std::vector<PositionedMidiEvent> pending_chase;
        ChannelKeySet sounding;
        // The voices held before event `held_index`, kept while the events
        // stay: every loop pass chases the same ones.
        std::optional<std::size_t> held_index;
        std::vector<HeldVoice> held_voices;
    };
    using TrackMap = std::unordered_map<std::string, Track, StringHash, std::equal_to<>>;

    [[nodiscard]] const Track* find(std::string_view track_id) const;
    [[nodiscard]] const std::vector<HeldVoice>& voices_held_before(Track& track, std::size_t index);

    transport::TempoMap tempo_map_;
    std::uint32_t sample_rate_ = 48000;
    TrackMap tracks_;
    std::uint64_t chase_events_scanned_ = 0;
};

// The voices held before `index`: a velocity stack per (channel, key), pushed
// by note-ons and popped by note-offs, one entry per velocity left, ascending.
[[nodiscard]] std::vector<HeldVoice> sounding_voices_before(std::span<const PositionedMidiEvent> events,
                                                            std::size_t index);

// Schedules every track of `instrument_map` for [start, start + frames) until
// `buffer` is full; tracks not reached keep their cursors for a later window.
void schedule_instrument_midi_blocks_into(std::uint64_t start, std::uint32_t frames,
                                          const InstrumentSourceMap& instrument_map, InstrumentScheduler& scheduler,
                                          std::uint64_t midi_epoch, const DelayCompensationSource& delay_source,
                                          const std::optional<transport::LoopSamples>& loop,
                                          ScheduledEventBuffer<InstrumentMidiBlock>& buffer);

// 2048 note-offs with velocity 0 at offset 0, every key of every channel,
// channel by channel; one frame long when `frames` is 0.
[[nodiscard]] audio_api::MidiEventBlock build_plugin_panic_block(std::uint64_t start, std::uint32_t frames,
                                                                 std::uint64_t midi_epoch);

void schedule_plugin_panic_blocks_into(std::uint64_t start, std::uint32_t frames,
                                       const InstrumentSourceMap& instrument_map, std::uint64_t midi_epoch,
                                       ScheduledEventBuffer<InstrumentMidiBlock>& buffer);

} // namespace daw::scheduler
