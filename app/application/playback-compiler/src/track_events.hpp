#pragma once
// The events of every selected track in beats, in the order they are pushed
// (track by track; per track its notes clip by clip, then for an instrument
// track its lane controllers and its "midiCc" automation), with the targets
// kept once per track. Every note-on (and only a note-on) is followed directly
// by its own note-off, so later steps can drop a note as a whole. The note,
// sample and sequencer lists are all built from one collection.

#include "korvanel/playback/midi_out_events.hpp"
#include "korvanel/playback/project_notes.hpp"

#include "sorted_runs.hpp"
#include "track_selection.hpp"

#include <cstdint>
#include <vector>

namespace korvanel::playback::detail {

struct BeatEvent {
    double beat = 0.0;
    std::uint64_t sample = 0; // filled in by events_at_samples
    std::uint32_t target = 0; // index into CollectedEvents::targets
    std::uint32_t order = 0;  // push order, the last sort key, so that sorts are stable without a buffer
    daw::audio_api::TimedMidiEvent event;
};

// A MIDI track that plays, with the index of its target.
struct SelectedMidiTrack {
    const project::MidiTrack* track = nullptr;
    std::uint32_t target = 0;
};

struct CollectedEvents {
    std::vector<CompiledTarget> targets;
    std::vector<BeatEvent> events;
    RunBounds runs;                             // per track: its notes, its lane values, its automation values
    std::vector<SelectedMidiTrack> midi_tracks; // document order
};

[[nodiscard]] CollectedEvents collect_track_events(const project::ProjectModel& model,
                                                   const InstrumentSourceMap& instrument_sources,
                                                   const MidiCcClipIndex& midi_cc_clips);

// Note-offs, then note-ons, then every other kind.
[[nodiscard]] inline int event_kind_rank(const daw::audio_api::TimedMidiEvent& event) noexcept {
    using daw::audio_api::MidiEventKind;
    return event.kind == MidiEventKind::NoteOff ? 0 : event.kind == MidiEventKind::NoteOn ? 1 : 2;
}

// Converts the events in place (so a compile holds one array of them) and
// builds the sorted list.
[[nodiscard]] std::vector<CompiledMidiEvent>
events_at_samples(CollectedEvents&& collected, const daw::transport::TempoMap& tempo_map, std::uint32_t sample_rate);

// The sequencer list from the MIDI-output notes of `collected` and the
// controllers of the MIDI tracks that play.
[[nodiscard]] std::vector<ScheduledEvent> sequencer_events_from(const CollectedEvents& collected,
                                                                const MidiCcClipIndex& midi_cc_clips);

} // namespace korvanel::playback::detail
