#pragma once
// The mixer library's own mapping from a track id to the source id that owns
// the track's bus; the engine hands the mixer its own mapping instead. Pure.

#include <cstdint>
#include <string_view>

#include "daw/core/source_id.hpp"

namespace daw::mixer {

// SipHash-1-3 (keys 0) over "__daw_mixer_track_input__:", 0xFF, the track id and
// 0xFF, plus 2^31 wrapping.
[[nodiscard]] core::AudioSourceId default_track_input_source_id(std::string_view track_id) noexcept;

} // namespace daw::mixer
