/*
 * Finds the transients of a stereo source and reports their frames in time order, at most
 * `max_count` of them. The sensitivity is clamped to 0..1 and becomes the threshold factor of the
 * detector. When too many events pass, the strongest are kept and sorted back into time order.
 */
#include "korvanel/audio_clip/transient_analysis.hpp"

#include <algorithm>

#include "daw/core/json_fields.hpp"
#include "korvanel/audio_clip/transient_detect.hpp"

namespace korvanel::audio_clip::audio_analysis {
namespace {

constexpr auto transient_analysis_fields = json::fields<TransientAnalysis>(
    "struct TransientAnalysis", json::required("transientFrames", &TransientAnalysis::transient_frames),
    json::required("truncated", &TransientAnalysis::truncated),
    json::required("sensitivity", &TransientAnalysis::sensitivity),
    json::required("sourceSampleRate", &TransientAnalysis::source_sample_rate),
    json::required("sourceFrames", &TransientAnalysis::source_frames));

} // namespace

DAW_JSON_RECORD(TransientAnalysis, transient_analysis_fields)

double clamp_sensitivity(double sensitivity) noexcept {
    // The negated comparison sends NaN to 0 as well.
    if (!(sensitivity > 0.0)) return 0.0;
    return std::min(sensitivity, 1.0);
}

TransientAnalysis analyze_source_transients(std::span<const float> samples, std::uint32_t sample_rate,
                                            std::uint64_t max_count, double sensitivity) {
    TransientAnalysis analysis;
    analysis.sensitivity = clamp_sensitivity(sensitivity);
    analysis.source_sample_rate = sample_rate;
    analysis.source_frames = samples.size() / 2;
    // More sensitivity means a lower threshold: 0 gives 6 times the mean flux, 0.5 gives 3.6 and 1
    // gives 1.2.
    const auto factor = static_cast<float>(6.0 - 4.8 * analysis.sensitivity);
    std::vector<transient_detect::TransientEvent> events =
        transient_detect::detect_transient_events(samples, 0, std::nullopt, factor, sample_rate);
    // Exactly `max_count` events do not count as truncated; a `max_count` of 0 drops them all and
    // sets the flag if there were any.
    if (events.size() > max_count) {
        // Strongest first; the events come in time order, so a stable sort
        // keeps the earlier of two equal strengths first.
        std::stable_sort(events.begin(), events.end(),
                         [](const auto& a, const auto& b) { return a.strength > b.strength; });
        events.resize(static_cast<std::size_t>(max_count));
        std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
        analysis.truncated = true;
    }
    analysis.transient_frames.reserve(events.size());
    for (const auto& event : events) analysis.transient_frames.push_back(event.frame);
    return analysis;
}

} // namespace korvanel::audio_clip::audio_analysis
