#pragma once
// The events of every selected track in beats, in the order they are pushed
// (track by track; per track its notes clip by clip, then for an instrument
// track its lane controllers and its "midiCc" automation), with the targets
// kept once per track. Every note-on (and only a note-on) is followed directly
// by its own note-off, so later steps can drop a note as a whole. The note,
// sample and sequencer lists are all built from one collection.

#include "korvanel/playback/midi_out_events.hpp"
#include "korvanel/playback/project_notes.hpp"

#include "track_selection.hpp"

#include <cstdint>
#include <vector>

namespace korvanel::playback::detail {

struct BeatEvent {
    double beat = 0.0;
    std::uint32_t target = 0; // index into CollectedEvents::targets
    daw::audio_api::TimedMidiEvent event;
};

struct CollectedEvents {
    std::vector<CompiledTarget> targets;
    std::vector<BeatEvent> events;
};

[[nodiscard]] CollectedEvents collect_track_events(const project::ProjectModel& model,
                                                   const InstrumentSourceMap& instrument_sources,
                                                   const MidiCcClipIndex& midi_cc_clips);

// Note-offs, then note-ons, then every other kind.
[[nodiscard]] int event_kind_rank(const daw::audio_api::TimedMidiEvent& event) noexcept;

[[nodiscard]] std::vector<CompiledMidiEvent> events_at_samples(const CollectedEvents& collected,
                                                               const daw::transport::TempoMap& tempo_map,
                                                               std::uint32_t sample_rate);

// The sequencer list from the MIDI-output notes of `collected` and the
// controllers of the MIDI tracks that play.
[[nodiscard]] std::vector<ScheduledEvent> sequencer_events_from(const project::ProjectModel& model,
                                                                const CollectedEvents& collected,
                                                                const MidiCcClipIndex& midi_cc_clips);

} // namespace korvanel::playback::detail
