#pragma once
// The fixed source ids of the engine: the metronome at 0 and the buses at the
// top of the range (master -1, return bus i -(i + 2), folder bus i -(i + 18)
// read as signed, i from 0 to 15). Clip ids come from core::audio_source_id_for
// and track inputs from track_input_source_id, so every component derives the
// same id without asking. Pure values: any thread.

#include <cstdint>

#include "daw/core/source_id.hpp"
#include "daw/core/stable_hash.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "daw/mixer/mixer_limits.hpp"

namespace daw::engine {

inline constexpr core::AudioSourceId kMetronomeSourceId{0};
inline constexpr std::uint64_t kMasterBusId = mixer::kMaxIdValue;
inline constexpr core::AudioSourceId kMasterBusSourceId = mixer::kMasterId;
using mixer::folder_bus_id;
using mixer::return_bus_id;

} // namespace daw::engine
