#pragma once
// What the inputs already applied to tracks say about a new input: whether it
// repeats the one applied (then nothing needs sending), and whether taking
// another track's output would close a loop back into the track (a loop is
// applied as no input, live and in offline renders alike). Plain functions
// over the table's value; the caller holds its lock.

#include <string_view>

#include "korvanel/audio_engine/audio_source_registry.hpp"
#include "korvanel/audio_engine/mixer_input_build_spec.hpp"

namespace korvanel::audio_engine {

// The same case: an interface input with the same port text and resolution
// (device and channels, or none on both sides), an output of the same track
// or return id, or no input on both sides.
[[nodiscard]] bool same_applied_input(const MixerInputBuildSpec& a, const MixerInputBuildSpec& b);

// Whether `track_id` is reached by following track outputs upstream from
// `upstream_track_id` through the inputs applied (at most one step per entry).
[[nodiscard]] bool closes_input_cycle(const TextMap<MixerInputBuildSpec>& last_inputs, std::string_view track_id,
                                      std::string_view upstream_track_id);

} // namespace korvanel::audio_engine
