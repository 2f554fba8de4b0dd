#pragma once
// The body of "metronome_set_enabled": turns the project's tempo and
// time-signature maps into one click per beat up to "totalBeats" (the first
// beat of every bar accented) at the engine rate, and sends it with the other
// settings as one metronome command. The clicks are counted before any is
// built: more than kMaxMetronomeClicks is refused with
// "metronome click list exceeds 1048576 clicks" and nothing is sent. Any
// command thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "daw/engine/metronome.hpp"
#include "daw/transport/tempo_map.hpp"
#include "daw/transport/time_signature_map.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"

namespace korvanel::audio_commands {

inline constexpr std::size_t kMaxMetronomeClicks = 1'048'576;

// The decoded arguments.
struct MetronomeArguments {
    bool enabled = false;
    double bpm = 120.0;
    std::uint32_t beats_per_bar = 4; // 0 counts as 1
    std::optional<std::vector<daw::transport::TempoPoint>> tempo_map;
    std::optional<std::vector<daw::transport::TimeSignaturePoint>> time_signature_map;
    std::optional<double> total_beats; // absent: no list, clicks at a fixed period
};

// The clicks at `sample_rate`; empty at rate 0, without tempo points or
// without beats to click.
[[nodiscard]] std::expected<std::vector<daw::engine::MetronomeClick>, std::string> metronome_click_list(
    const MetronomeArguments& arguments, std::uint32_t sample_rate);

[[nodiscard]] std::expected<void, std::string> metronome_set_enabled(audio_engine::AudioEngineState& state,
                                                                     const MetronomeArguments& arguments);

} // namespace korvanel::audio_commands
