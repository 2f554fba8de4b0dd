#pragma once
// The engine's id of a track's input bus, handed to every mixer and mixer
// compiler the engine, its replacement builder and the mixdown create.
// A pure function: any thread, no allocation, never fails.

#include <string>
#include <string_view>

#include "daw/core/source_id.hpp"

namespace daw::engine {

// SipHash-1-3 (keys 0) over "__korvanel_track_input__:", 0xFF, the track id
// and 0xFF, plus 2^31 wrapping.
[[nodiscard]] core::AudioSourceId track_input_source_id(std::string_view track_id) noexcept;


} // namespace daw::engine
