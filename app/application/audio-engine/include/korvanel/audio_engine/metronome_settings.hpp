#pragma once
// The metronome as the user interface last set it, in beats, and its click
// list at an engine rate: one click per beat up to the total beats, the first
// beat of every bar accented, following tempo changes and bar lengths. The
// clicks are counted before any is built: more than kMaxMetronomeClicks is
// refused with "metronome click list exceeds 1048576 clicks". Pure functions;
// any thread except the audio thread (they allocate).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "daw/engine/master_command.hpp"
#include "daw/engine/metronome.hpp"
#include "daw/transport/tempo_map.hpp"
#include "daw/transport/time_signature_map.hpp"

namespace korvanel::audio_engine {

inline constexpr std::size_t kMaxMetronomeClicks = 1'048'576;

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

// The metronome command for an engine running at `sample_rate`: beats per bar
// at least 1, bpm at least 1.0, accent on.
[[nodiscard]] std::expected<daw::engine::MasterCommand::ConfigureMetronome, std::string> metronome_command(
    const MetronomeArguments& arguments, std::uint32_t sample_rate);

} // namespace korvanel::audio_engine
