/*
 * Turns a tempo map and a time-signature map into a full list of metronome clicks, each a sample
 * position with an accent flag, and packs that list into the command that configures the
 * metronome. The bars are walked twice by the same walker, first to count the clicks against a cap
 * and then to fill a vector reserved to that count. A zero sample rate, no length or no tempo
 * points gives an empty list rather than an error, so the command is still made. Only a list over
 * the cap fails.
 */
#include "korvanel/audio_engine/metronome_settings.hpp"

#include <algorithm>
#include <memory>

namespace korvanel::audio_engine {

using daw::engine::MetronomeClick;

namespace {

// A tolerance so that a click at exactly the last beat is kept.
constexpr double kBeatTolerance = 1e-9;

std::uint32_t effective_beats_per_bar(const MetronomeArguments& arguments) {
    return std::max<std::uint32_t>(arguments.beats_per_bar, 1);
}

// Calls `visit(beat, accent)` for every click up to `limit` in order until it
// answers false.
template <typename Visit>
void walk_clicks(const daw::transport::TimeSignatureMap& signatures, double limit, Visit&& visit) {
    for (std::uint32_t bar = 0;; ++bar) {
        const double start = signatures.bar_start_beat(bar);
        if (start > limit) return;
        const daw::transport::TimeSignature signature = signatures.signature_at_bar(bar);
        // Beats are quarter notes, so the denominator sets the step. In 6/8 it is 4 / 8 = 0.5,
        // which puts clicks at 0, 0.5 and so on up to 2.5 beats after the bar start, with only the
        // first accented.
        const double beat_length = 4.0 / static_cast<double>(signature.denominator);
        for (std::uint32_t i = 0; i < signature.numerator; ++i) {
            const double beat = start + static_cast<double>(i) * beat_length;
            if (beat > limit) break;
            if (!visit(beat, i == 0)) return;
        }
        // Leaves before the increment would wrap to 0 and begin again at the first bar.
        if (bar == UINT32_MAX) return;
    }
}

} // namespace

std::expected<std::vector<MetronomeClick>, std::string> metronome_click_list(const MetronomeArguments& arguments,
                                                                             std::uint32_t sample_rate) {
    const double total_beats = arguments.total_beats.value_or(0.0);
    // Written as a negated comparison so that a NaN length is turned away too.
    if (sample_rate == 0 || !(total_beats > 0.0) || !arguments.tempo_map || arguments.tempo_map->empty()) return {};
    const auto tempo = daw::transport::TempoMap::from_points(*arguments.tempo_map, arguments.bpm);
    const auto signatures = daw::transport::TimeSignatureMap::from_points(
        arguments.time_signature_map ? std::span<const daw::transport::TimeSignaturePoint>(*arguments.time_signature_map)
                                     : std::span<const daw::transport::TimeSignaturePoint>{},
        effective_beats_per_bar(arguments), 4);
    const double limit = total_beats + kBeatTolerance;

    std::size_t count = 0;
    // The visitor answers false at the first click past the cap, so count ends at
    // kMaxMetronomeClicks + 1 at most.
    walk_clicks(signatures, limit, [&](double, bool) { return ++count <= kMaxMetronomeClicks; });
    if (count > kMaxMetronomeClicks) {
        return std::unexpected("metronome click list exceeds " + std::to_string(kMaxMetronomeClicks) + " clicks");
    }
    std::vector<MetronomeClick> clicks;
    clicks.reserve(count);
    walk_clicks(signatures, limit, [&](double beat, bool accent) {
        clicks.push_back({tempo.beats_to_samples(sample_rate, beat), accent});
        return true;
    });
    return clicks;
}

std::expected<daw::engine::MasterCommand::ConfigureMetronome, std::string> metronome_command(
    const MetronomeArguments& arguments, std::uint32_t sample_rate) {
    auto clicks = metronome_click_list(arguments, sample_rate);
    if (!clicks) return std::unexpected(std::move(clicks.error()));
    // A tempo below 1 is sent as 1, and the beats per bar get the same minimum of 1 as the
    // fallback signature of the click list.
    return daw::engine::MasterCommand::ConfigureMetronome{
        arguments.enabled,
        effective_beats_per_bar(arguments),
        static_cast<float>(std::max(arguments.bpm, 1.0)),
        true,
        std::make_shared<const std::vector<MetronomeClick>>(std::move(*clicks)),
    };
}

} // namespace korvanel::audio_engine
