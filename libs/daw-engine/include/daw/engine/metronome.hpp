#pragma once
// The metronome source, always at source id 0: two pre-rendered clicks played
// at the positions of a click list or, without one, every beat period. Built
// whole (its clicks are rendered at construction, which allocates) and never
// changed once installed; `render` runs on the audio thread without allocation.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "daw/audio_api/audio_source.hpp"

namespace daw::engine {

struct MetronomeClick {
    std::uint64_t position = 0; // sample on the engine's timeline
    bool accent = false;
    friend bool operator==(const MetronomeClick&, const MetronomeClick&) = default;
};

using MetronomeClickList = std::shared_ptr<const std::vector<MetronomeClick>>;

struct MetronomeSettings {
    bool enabled = false;
    std::uint32_t beats_per_bar = 4;
    float bpm = 120.0f;
    bool accent = true;
    MetronomeClickList clicks{}; // null or empty: fixed beat period
};

// One click sound: 2400 stereo frames, the same sample on both channels.
[[nodiscard]] std::vector<float> generate_click(std::uint32_t sample_rate, float frequency, float amplitude);

// 60 / bpm x rate rounded half away from zero; 0 when bpm is not above 0 or the rate is 0.
[[nodiscard]] std::uint64_t metronome_beat_period(float bpm, std::uint32_t sample_rate) noexcept;

class Metronome final : public audio_api::AudioSource {
public:
    static constexpr std::uint64_t kClickFrames = 2400;

    // Default settings (disabled, 120 bpm, 4 beats per bar) at `sample_rate`.
    explicit Metronome(std::uint32_t sample_rate);
    // The same, then `settings` applied and the beat period derived from its bpm.
    Metronome(std::uint32_t sample_rate, MetronomeSettings settings);

    void render(std::uint64_t start_sample, std::uint32_t sample_rate, std::span<float> output) noexcept override;
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "metronome"; }
    [[nodiscard]] bool transport_gated() const noexcept override { return true; }
    AudioSource* as_any_mut() noexcept override { return this; }

    [[nodiscard]] std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    [[nodiscard]] std::uint64_t beat_period() const noexcept { return beat_period_; }
    [[nodiscard]] const MetronomeSettings& settings() const noexcept { return settings_; }

    // Adds the part of `click` (interleaved stereo) that sounds in the block.
    static void mix_click(std::span<const float> click, std::uint64_t position, std::uint64_t block_start,
                          std::uint64_t block_frames, std::span<float> output) noexcept;

private:
    void mix_beat(std::uint64_t beat, std::uint64_t start, std::uint64_t frames, std::span<float> output) const noexcept;

    std::uint32_t sample_rate_;
    MetronomeSettings settings_;
    std::uint64_t beat_period_;
    std::shared_ptr<const std::vector<float>> normal_click_;
    std::shared_ptr<const std::vector<float>> accent_click_;
};

} // namespace daw::engine
