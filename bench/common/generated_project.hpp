#pragma once
// The large project the compile and install benchmarks share, at 48 kHz over
// 2,000 beats at full size:
// - 64 instrument tracks, 64 MIDI tracks and 32 audio tracks, with ids of the
//   length of real track ids (36 characters);
// - 100,000 notes in clips of 16 beats;
// - 64 controller lanes (on 32 instrument and 32 MIDI tracks) with one point
//   per beat whose values follow a sine of 64 beats over 0 ... 127, so every
//   segment interpolates;
// - 64 gain or pan automation clips and 64 plug-in parameter clips over the
//   whole length, a point every 16 beats following a slow sine (0.05 deep,
//   512 beats long) with linear, exp, expInv and scurve segments.
// A smaller share shortens the project: the tracks stay, and the notes, lane
// points and automation points (so the compiled events) shrink with it.

#include "korvanel/project/project.hpp"

#include <string>
#include <vector>

namespace bench {

inline constexpr int kGeneratedInstrumentTracks = 64;
inline constexpr int kGeneratedMidiTracks = 64;
inline constexpr int kGeneratedAudioTracks = 32;

// share: 0 < share <= 1, the part of the full length and notes.
[[nodiscard]] korvanel::project::Project generated_project(double share = 1.0);

// The id of track `index` of the generated project (instrument tracks first,
// then MIDI tracks, then audio tracks).
[[nodiscard]] std::string generated_track_id(int index);

// The notes of a music track (instrument or MIDI) of a project.
[[nodiscard]] std::vector<korvanel::project::MidiClip>& music_track_clips(korvanel::project::Track& track);

} // namespace bench
