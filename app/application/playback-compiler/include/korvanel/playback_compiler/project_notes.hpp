#pragma once
// The note and controller events of a project's MIDI and instrument tracks, in
// beats and at sample positions. MIDI tracks contribute their notes (their
// controllers go to the hardware sequencer list, midi_out_events.hpp);
// instrument tracks their notes, their clips' controller lanes and the "midiCc"
// automation clips of the active arrangement. Notes come from each track's own
// clip list; MIDI clips kept inside arrangements do not play.
// Pure functions of their arguments on the calling thread; they never fail:
// content that cannot play compiles to fewer events.

#include "korvanel/project/project.hpp"

#include "daw/audio_api/timed_midi_event.hpp"
#include "daw/scheduler/instrument_scheduler.hpp"
#include "daw/transport/tempo_map.hpp"

#include <cstdint>
#include <vector>

namespace korvanel::playback {

using daw::scheduler::CompiledMidiTrack;
using daw::scheduler::CompiledTarget;
using daw::scheduler::InstrumentSourceMap;
using daw::scheduler::PositionedMidiEvent;

// One event at an absolute project beat, in the engine's byte layout (pitch
// bend as a little-endian 16-bit value; frame offset 0). On instrument
// targets every event is on channel 0; on MIDI-output targets notes carry the
// track's channel.
struct CompiledNoteBeat {
    CompiledTarget target;
    double beat = 0.0;
    daw::audio_api::TimedMidiEvent event;

    friend bool operator==(const CompiledNoteBeat&, const CompiledNoteBeat&) = default;
};

// Every selected track's events, stably sorted by beat with note-offs before
// note-ons before everything else at one beat. Selection: muted tracks, and
// when any track of any kind is soloed the unsoloed ones, play nothing; a MIDI
// track whose output is "__off__" plays nothing; an instrument track plays only
// with an entry in `instrument_sources` (so an empty map leaves MIDI tracks
// only). A note plays when it starts inside its clip and ends after it starts
// (clipped to the clip end; a length that is not a number ends there); a pitch
// above 127 does not play and a velocity above 127 plays as 127.
[[nodiscard]] std::vector<CompiledNoteBeat> compile_project_notes_beat(const project::Project& project,
                                                                       const InstrumentSourceMap& instrument_sources);

// The same events at sample positions of `tempo_map` at `sample_rate`, one
// list per selected track that has any, in document order, each stably sorted
// by sample with the same order at one sample. A note whose note-off would land on its note-on's sample does not
// play here.
[[nodiscard]] std::vector<CompiledMidiTrack> compile_project_events(const project::Project& project,
                                                                    const daw::transport::TempoMap& tempo_map,
                                                                    std::uint32_t sample_rate,
                                                                    const InstrumentSourceMap& instrument_sources);

} // namespace korvanel::playback
