#pragma once
// The events of one selected track in beats, in the order they are pushed
// (its notes clip by clip, then for an instrument track its lane controllers
// and its "midiCc" automation), in the engine layout, with the runs they
// arrive in. Every note-on (and only a note-on) is followed directly by its own
// note-off, so later steps can drop a note as a whole. The note, sample and
// sequencer lists are all built from these collections, track by track.

#include "korvanel/playback_compiler/compile_cache.hpp"
#include "korvanel/playback_compiler/midi_out_events.hpp"
#include "korvanel/playback_compiler/project_notes.hpp"

#include "controller_expansion.hpp"
#include "sorted_runs.hpp"
#include "track_selection.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvanel::playback::detail {

struct BeatEvent {
    double beat = 0.0;
    std::uint64_t sample = 0; // filled in by the sample ordering
    std::uint32_t order = 0;  // push order in the track, the last sort key
    daw::audio_api::TimedMidiEvent event;
};

// Note-offs, then note-ons, then every other kind.
[[nodiscard]] inline int event_kind_rank(const daw::audio_api::TimedMidiEvent& event) noexcept {
    using daw::audio_api::MidiEventKind;
    return event.kind == MidiEventKind::NoteOff ? 0 : event.kind == MidiEventKind::NoteOn ? 1 : 2;
}

// A track that plays, with where its events go.
struct SelectedTrack {
    const project::MidiTrack* midi = nullptr; // else an instrument track
    const project::InstrumentTrack* instrument = nullptr;
    CompiledTarget target;
    std::size_t index = 0; // in the project's track list
};

// The tracks that play, in document order: MIDI tracks by their route,
// instrument tracks with an entry in `instrument_sources`.
[[nodiscard]] std::vector<SelectedTrack> select_tracks(const project::ProjectModel& model,
                                                       const InstrumentSourceMap& instrument_sources);

// Collects one track at a time into reused lists.
class TrackEventCollector {
public:
    explicit TrackEventCollector(const MidiCcClipIndex& midi_cc_clips) : midi_cc_clips_(midi_cc_clips) {}

    // Replaces the collection with the track's events.
    void collect(const SelectedTrack& track);

    [[nodiscard]] std::vector<BeatEvent>& events() noexcept { return events_; }
    [[nodiscard]] RunBounds& runs() noexcept { return runs_; }
    // Storage for sorting the collection, reused from track to track.
    [[nodiscard]] std::vector<BeatEvent>& scratch() noexcept { return scratch_; }

private:
    void push(double beat, const daw::audio_api::TimedMidiEvent& event) {
        events_.push_back({beat, 0, static_cast<std::uint32_t>(events_.size()), event});
    }
    void append_notes(const project::MidiClip& clip, std::uint8_t channel);
    void append_controllers(const project::InstrumentTrack& track);

    const MidiCcClipIndex& midi_cc_clips_;
    std::vector<BeatEvent> events_;
    RunBounds runs_;
    std::vector<BeatEvent> scratch_;
    std::vector<CcPoint> points_;
    std::vector<LaneValue> lane_values_;
    std::vector<AutomationCcValue> automation_values_;
    std::vector<CcShadowRange> ranges_;
};

// The collected events in beat order: by beat, then kind rank, then push order.
void sort_by_beat(TrackEventCollector& collected);

// The collected events at samples of `tempo_map` at `sample_rate`, sorted by
// sample, kind rank, beat and push order; a note whose note-off would land on
// its note-on's sample is left out.
[[nodiscard]] std::vector<PositionedMidiEvent> events_at_samples(TrackEventCollector& collected,
                                                                 const daw::transport::TempoMap& tempo_map,
                                                                 std::uint32_t sample_rate);

// A message as it goes on the wire.
struct WireMessage {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t byte_count = 3;
};

// Builds the sequencer list from the MIDI tracks that play, one after the other.
class SequencerListBuilder {
public:
    SequencerListBuilder(const std::vector<SelectedTrack>& tracks, const MidiCcClipIndex& midi_cc_clips);

    // A MIDI track, with the notes of its collection in push order.
    void add(const SelectedTrack& track, const std::vector<BeatEvent>& notes);
    // The two halves of `add`: the track's messages sorted, replacing `out`,
    // then those messages appended on the track's port.
    void track_messages(const SelectedTrack& track, const std::vector<BeatEvent>& notes,
                        std::vector<SequencerMessage>& out);
    void append(const SelectedTrack& track, std::span<const SequencerMessage> messages);
    [[nodiscard]] SequencerEvents finish() &&;

private:
    // One message of the track being added, before it gets its port.
    struct TimedWireMessage {
        double beat = 0.0;
        std::uint32_t order = 0; // push order in the track, the last sort key
        WireMessage message;
    };
    void push(double beat, WireMessage message) {
        messages_.push_back({beat, static_cast<std::uint32_t>(messages_.size()), message});
    }

    const MidiCcClipIndex& midi_cc_clips_;
    SequencerEvents out_;
    RunBounds track_runs_; // one per track in `out_`
    std::vector<SequencerMessage> track_;
    std::vector<TimedWireMessage> messages_;
    RunBounds runs_;
    std::vector<TimedWireMessage> scratch_; // for sorting `messages_`
    std::vector<CcPoint> points_;
    std::vector<LaneValue> lane_values_;
    std::vector<AutomationCcValue> automation_values_;
    std::vector<CcShadowRange> ranges_;
};

} // namespace korvanel::playback::detail
