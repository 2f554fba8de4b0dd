/*
 * Adds a click track to interleaved stereo blocks. The constructor generates a normal and an
 * accented click once, and `render` mixes in whatever part of them falls inside the block, either
 * at the positions listed in the settings or on a grid derived from the tempo. A block is worked
 * out from its start frame alone, so a click that crosses a boundary continues in the next block
 * and a jump in position needs no reset.
 */
#include "daw/engine/metronome.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace daw::engine {

namespace {

// Clamps instead of wrapping; a wrapped block end would be a small number, and beats before it
// would be missed.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

} // namespace

std::vector<float> generate_click(std::uint32_t sample_rate, float frequency, float amplitude) {
    // Five milliseconds in whole frames. At 44100 Hz this is 220, since the division truncates
    // first, while `attack_length` is 220.5; the ramp ends just under 1 and the decay starts at 1.
    const std::uint64_t attack = std::uint64_t{sample_rate / 1000} * 5;
    const float attack_length = static_cast<float>(sample_rate) / 1000.0f * 5.0f;
    const float rate = static_cast<float>(sample_rate);
    std::vector<float> click(Metronome::kClickFrames * 2, 0.0f);
    for (std::uint64_t j = 0; j < Metronome::kClickFrames; ++j) {
        const float fj = static_cast<float>(j);
        const float envelope = j < attack ? fj / attack_length
                                          : std::exp(-30.0f * static_cast<float>(j - attack) / rate);
        const float tone = std::sin(fj / rate * frequency * 6.2831855f);
        const float sample = tone * envelope * amplitude;
        click[2 * j] = sample;
        click[2 * j + 1] = sample;
    }
    return click;
}

// Frames per beat, where 0 means no beat: 120 bpm at 48000 Hz gives 24000. A NaN tempo fails the
// first test too.
std::uint64_t metronome_beat_period(float bpm, std::uint32_t sample_rate) noexcept {
    if (!(bpm > 0.0f) || sample_rate == 0) return 0;
    const double period = std::round(60.0 / static_cast<double>(bpm) * static_cast<double>(sample_rate));
    if (!(period >= 0.0)) return 0;
    // This bound is 2^64; converting it or anything larger to the integer type would be undefined.
    if (period >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(period);
}

Metronome::Metronome(std::uint32_t sample_rate) : Metronome(sample_rate, MetronomeSettings{}) {}

Metronome::Metronome(std::uint32_t sample_rate, MetronomeSettings settings)
    : sample_rate_(sample_rate),
      settings_(std::move(settings)),
      beat_period_(metronome_beat_period(settings_.bpm, sample_rate)),
      normal_click_(std::make_shared<const std::vector<float>>(generate_click(sample_rate, 1000.0f, 0.4f))),
      accent_click_(std::make_shared<const std::vector<float>>(generate_click(sample_rate, 1500.0f, 0.5f))) {}

void Metronome::mix_click(std::span<const float> click, std::uint64_t position, std::uint64_t block_start,
                          std::uint64_t block_frames, std::span<float> output) noexcept {
    const std::uint64_t click_frames = click.size() / 2;
    // Skips what earlier blocks have played: a click at 1000 in a block starting at 1200 resumes
    // at its frame 200.
    const std::uint64_t first = block_start > position ? block_start - position : 0;
    for (std::uint64_t c = first; c < click_frames; ++c) {
        const std::uint64_t at = position + c - block_start;
        if (at >= block_frames) return;
        output[2 * at] += click[2 * c];
        output[2 * at + 1] += click[2 * c + 1];
    }
}

void Metronome::mix_beat(std::uint64_t beat, std::uint64_t start, std::uint64_t frames,
                         std::span<float> output) const noexcept {
    const bool accented = settings_.accent && settings_.beats_per_bar != 0 && beat % settings_.beats_per_bar == 0;
    mix_click(accented ? *accent_click_ : *normal_click_, beat * beat_period_, start, frames, output);
}

void Metronome::render(std::uint64_t start, std::uint32_t, std::span<float> output) noexcept {
    // A zero period silences listed clicks as well, because this test comes before the choice
    // between list and grid.
    if (beat_period_ == 0 || !settings_.enabled) return;
    const std::uint64_t frames = output.size() / 2;
    const std::uint64_t end = saturating_add(start, frames);
    if (settings_.clicks && !settings_.clicks->empty()) {
        const std::uint64_t longest = std::max(normal_click_->size(), accent_click_->size());
        // The sizes count samples, so half of the longer one is its length in frames. Searching
        // from that far back finds clicks whose tails reach into this block. The binary search
        // needs the list sorted by position.
        const std::uint64_t look_back = start > longest / 2 ? start - longest / 2 : 0;
        const auto& clicks = *settings_.clicks;
        auto it = std::lower_bound(clicks.begin(), clicks.end(), look_back,
                                   [](const MetronomeClick& click, std::uint64_t at) { return click.position < at; });
        for (; it != clicks.end() && it->position < end; ++it) {
            const bool accented = settings_.accent && it->accent;
            mix_click(accented ? *accent_click_ : *normal_click_, it->position, start, frames, output);
        }
        return;
    }
    const std::uint64_t period = beat_period_;
    const std::uint64_t g = start / period;
    // The division bounds `m` before the product is formed, so `m * period` cannot wrap.
    for (std::uint64_t m = g; m <= std::numeric_limits<std::uint64_t>::max() / period && m * period < end; ++m) {
        const std::uint64_t at = m * period;
        if (at >= start || start < saturating_add(at, kClickFrames)) mix_beat(m, start, frames, output);
    }
    // When the click is longer than the period, the beat before `g` may still be sounding.
    if (start >= period && start < saturating_add((g - 1) * period, kClickFrames)) mix_beat(g - 1, start, frames, output);
}

} // namespace daw::engine
