#pragma once
// The track ids of the registry's effect-chain owners, sorted by bytes, so a
// runtime rebuilt for the same owners is built in the same order. Takes the
// registry's mutex for the copy only. Any control thread.

#include <string>
#include <vector>

#include "korvanel/audio_engine/audio_engine_state.hpp"

namespace korvanel::audio_engine {

[[nodiscard]] std::vector<std::string> sorted_effect_owners(const Guarded<AudioSourceRegistry>& sources);

} // namespace korvanel::audio_engine
