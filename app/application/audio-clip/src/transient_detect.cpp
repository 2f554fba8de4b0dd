/*
 * Detects sudden rises of loudness in interleaved stereo audio. The samples are cut into hops of
 * about 5 ms, and the rise of each hop's peak level over the previous hop's forms the onset flux.
 * Events are the local maxima of that curve which pass a threshold relative to its mean and keep a
 * minimum distance. The two stages can be called apart, so a caller can use the curve and its
 * events from a single pass over the samples.
 */
#include "korvanel/audio_clip/transient_detect.hpp"

#include <algorithm>
#include <cmath>

namespace korvanel::audio_clip::transient_detect {
namespace {

// Lower limit for the threshold: in nearly silent audio the mean flux is close to 0, and tiny
// rises would pass without it.
constexpr float kMinimumThreshold = 0.01f;

// The largest absolute sample of either channel over `frames` frames, from 0.
// `a > peak ? a : peak` keeps `peak` for a NaN, as the packed maximum does.
float hop_envelope(const float* samples, std::uint64_t frames) {
    float peak = 0.0f;
    for (std::uint64_t i = 0; i < 2 * frames; ++i) {
        const float magnitude = std::fabs(samples[i]);
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

// 50 ms in whole hops, at least one.
std::uint64_t minimum_gap_hops(std::uint32_t sample_rate, std::uint64_t hop) {
    const auto gap_frames = static_cast<std::uint64_t>(std::floor(static_cast<float>(sample_rate) * 0.05f));
    // At 48000 Hz this is 2400 / 240 = 10 hops.
    return std::max<std::uint64_t>(1, gap_frames / hop);
}

} // namespace

std::uint64_t onset_hop(std::uint32_t sample_rate) noexcept {
    // 48000 Hz gives 240 frames and 44100 Hz gives 220. The result is never 0, since other code
    // divides by it.
    const auto hop = static_cast<std::uint64_t>(std::floor(static_cast<float>(sample_rate) * 0.005f));
    return std::max<std::uint64_t>(1, hop);
}

OnsetFlux onset_flux(std::span<const float> samples, std::uint64_t start_frame,
                     std::optional<std::uint64_t> frame_count, std::uint32_t sample_rate) {
    OnsetFlux flux;
    flux.hop = onset_hop(sample_rate);
    const std::uint64_t frames = samples.size() / 2;
    const std::uint64_t start = std::min(start_frame, frames);
    const std::uint64_t rest = frames - start;
    const std::uint64_t region = frame_count ? std::min(*frame_count, rest) : rest;
    if (sample_rate == 0 || region == 0) return flux;
    const std::uint64_t n = region / flux.hop;
    // A last partial hop is left out. With fewer than three hops `values` stays empty, though
    // `hop` is set.
    if (n < 3) return flux;

    flux.values.resize(n);
    const float* hop_start = samples.data() + 2 * start;
    float previous = hop_envelope(hop_start, flux.hop);
    // The first hop has nothing before it to rise from, so sound that begins there is not an
    // onset.
    flux.values[0] = 0.0f;
    for (std::uint64_t i = 1; i < n; ++i) {
        hop_start += 2 * flux.hop;
        const float envelope = hop_envelope(hop_start, flux.hop);
        const float rise = envelope - previous;
        // Only rises count; an undefined rise (∞ − ∞) counts as none.
        flux.values[i] = rise > 0.0f ? rise : 0.0f;
        previous = envelope;
    }
    return flux;
}

std::vector<TransientEvent> pick_transient_events(const OnsetFlux& flux, float threshold_factor,
                                                  std::uint32_t sample_rate) {
    const std::vector<float>& values = flux.values;
    const std::size_t n = values.size();
    std::vector<TransientEvent> events;
    if (n < 3) return events;
    float sum = 0.0f;
    for (const float value : values) sum += value;
    const float mean = sum / static_cast<float>(n);
    const float threshold = std::max(threshold_factor * mean, kMinimumThreshold);
    const std::uint64_t gap = minimum_gap_hops(sample_rate, flux.hop);

    // Starting at 0 makes the gap count from the start of the curve too: at 48000 Hz no event
    // comes before hop 10.
    std::uint64_t last = 0;
    for (std::size_t j = 1; j < n; ++j) {
        const float v = values[j];
        const bool local_maximum = v >= values[j - 1] && (j + 1 == n || v >= values[j + 1]);
        // Maxima are taken in time order, so one that follows an event within the gap is passed
        // over even if it is stronger.
        if (local_maximum && v > threshold && j - last >= gap) {
            // The frame counts from the start of the analysed region, not of the whole sample
            // span.
            events.push_back({j * flux.hop, v});
            last = j;
        }
    }
    return events;
}

std::vector<TransientEvent> detect_transient_events(std::span<const float> samples, std::uint64_t start_frame,
                                                    std::optional<std::uint64_t> frame_count, float threshold_factor,
                                                    std::uint32_t sample_rate) {
    return pick_transient_events(onset_flux(samples, start_frame, frame_count, sample_rate), threshold_factor,
                                 sample_rate);
}

} // namespace korvanel::audio_clip::transient_detect
