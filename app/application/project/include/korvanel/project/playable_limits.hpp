#pragma once
// The values the engine can play, shared by the commands that set them and
// the checks of a loaded document: tempos from 1 to 960 BPM, and return and
// folder buses numbered 0 to 15 (the mixer's fixed strips; folder buses are
// numbered by their place in the project's list).

#include <cstdint>

namespace korvanel::project {

inline constexpr float min_playable_bpm = 1.0F;
inline constexpr float max_playable_bpm = 960.0F;
inline constexpr std::uint8_t last_bus_index = 15;

[[nodiscard]] constexpr bool is_playable_bpm(double bpm) noexcept {
    return bpm >= static_cast<double>(min_playable_bpm) && bpm <= static_cast<double>(max_playable_bpm);
}

} // namespace korvanel::project
