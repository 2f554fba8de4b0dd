#pragma once
// The transients of a whole audio file for the analysis command and its
// cache: a user sensitivity (clamped to 0..1) picks the detector's threshold
// factor, and beyond a maximum count only the strongest transients are kept,
// in time order. The record's JSON form always writes every key; its reader
// requires every key and ignores unknown ones (duplicate keys are refused by
// the caller's parse). Pure; any thread; nothing fails.

#include <cstdint>
#include <span>
#include <vector>

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

namespace korvanel::audio_clip::audio_analysis {

namespace json = daw::core::json;

// What the analysis command asks for at most.
inline constexpr std::uint64_t kMaxSourceTransients = 8192;

// JSON keys in this order: "transientFrames", "truncated", "sensitivity",
// "sourceSampleRate", "sourceFrames".
struct TransientAnalysis {
    std::vector<std::uint64_t> transient_frames; // from the file start, ascending
    bool truncated = false;                      // the weakest beyond the maximum were dropped
    double sensitivity = 0.0;                    // as used, within 0..1
    std::uint32_t source_sample_rate = 0;
    std::uint64_t source_frames = 0;

    bool operator==(const TransientAnalysis&) const = default;
};

json::ReadResult<TransientAnalysis> read_json(json::Tag<TransientAnalysis>, const json::Value& value,
                                              const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const TransientAnalysis& record);

// The sensitivity within 0..1; NaN counts as 0.
[[nodiscard]] double clamp_sensitivity(double sensitivity) noexcept;

// Threshold factor 6 − 4.8 × sensitivity: 6 at 0 (fewest transients), 1.2 at 1.
[[nodiscard]] TransientAnalysis analyze_source_transients(std::span<const float> samples, std::uint32_t sample_rate,
                                                          std::uint64_t max_count, double sensitivity);

} // namespace korvanel::audio_clip::audio_analysis
