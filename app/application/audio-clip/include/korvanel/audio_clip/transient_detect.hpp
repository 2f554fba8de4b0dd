#pragma once
// Note onsets in interleaved stereo samples by a peak-amplitude rise detector:
// the onset curve is the rise of the largest absolute sample from one 5 ms hop
// to the next, and an event is a local maximum of it above a threshold (a
// factor of its mean, at least 0.01), at least 50 ms after the previous event
// (or the region start). Event frames count from the region start. Pure
// functions on the calling thread over samples shared read-only; nothing
// fails: too little audio, silence or a rate of 0 give no events.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvanel::audio_clip::transient_detect {

struct OnsetFlux {
    std::vector<float> values; // one per whole hop of the region; empty below 3 hops
    std::uint64_t hop = 1;     // frames
};

struct TransientEvent {
    std::uint64_t frame = 0; // from the region start, a multiple of the hop
    float strength = 0.0f;   // the onset curve's value there

    bool operator==(const TransientEvent&) const = default;
};

// max(1, floor(rate × 0.005)), the product in single precision: 240 frames at
// 48 kHz, 220 at 44.1 kHz.
[[nodiscard]] std::uint64_t onset_hop(std::uint32_t sample_rate) noexcept;

// The region is [min(start, frames), +frame_count), cut at the end; without a
// count it runs to the end. A NaN sample never raises the envelope.
[[nodiscard]] OnsetFlux onset_flux(std::span<const float> samples, std::uint64_t start_frame,
                                   std::optional<std::uint64_t> frame_count, std::uint32_t sample_rate);

// The events of an onset curve computed at `sample_rate`, in time order.
[[nodiscard]] std::vector<TransientEvent> pick_transient_events(const OnsetFlux& flux, float threshold_factor,
                                                                std::uint32_t sample_rate);

// `onset_flux` followed by `pick_transient_events`.
[[nodiscard]] std::vector<TransientEvent> detect_transient_events(std::span<const float> samples,
                                                                  std::uint64_t start_frame,
                                                                  std::optional<std::uint64_t> frame_count,
                                                                  float threshold_factor, std::uint32_t sample_rate);

} // namespace korvanel::audio_clip::transient_detect
