#pragma once
// The tempos the commands take, for the transport, clips and MIDI files alike:
// 1 to 960 BPM. Anything else (zero, negative, absurdly fast) is refused with
// the reader's text naming the value and the range, so nothing changes.

#include "korvanel/project/playable_limits.hpp"

#include "daw/core/json_read.hpp"

#include <expected>

namespace korvanel::audio_commands {

inline constexpr float min_bpm = project::min_playable_bpm;
inline constexpr float max_bpm = project::max_playable_bpm;

// "invalid value: floating point `{bpm}`, expected a tempo from 1 to 960 BPM" outside the range.
[[nodiscard]] std::expected<void, daw::core::json::JsonError> check_bpm(float bpm);

// A command argument that is a tempo: a number read as a 32-bit float, in range.
struct TempoBpm {
    float bpm = 120.0F;
};
[[nodiscard]] daw::core::json::ReadResult<TempoBpm> read_json(daw::core::json::Tag<TempoBpm>,
                                                              const daw::core::json::Value& value,
                                                              const daw::core::json::ReadContext& context);

} // namespace korvanel::audio_commands
