#pragma once
// The tempo of a whole audio file: BPM candidates within 60..200 from the
// autocorrelation of the onset curve, refined by the onsets' intervals and
// joined by their octaves, ranked by confidence weighted towards 120 BPM;
// up to four downbeat candidates; and a flag when no steady tempo was found.
// Deterministic (the analysis cache relies on it). The record's JSON form
// always writes every key; its reader requires every key and ignores unknown
// ones (duplicate keys are refused by the caller's parse). Pure; any thread;
// nothing fails: short input is "tooShort", featureless input has no candidates.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

namespace korvanel::audio_clip::audio_analysis {

namespace json = daw::core::json;

enum class TempoAnalysisStatus : std::uint8_t { ok, too_short };

constexpr std::array<std::string_view, 2> json_enum_names(json::Tag<TempoAnalysisStatus>) {
    return {"ok", "tooShort"};
}

// JSON keys in this order: "bpm", "confidence".
struct TempoBpmCandidate {
    double bpm = 0.0;        // within 60..200
    double confidence = 0.0; // the normalised autocorrelation at its period, 0..1

    bool operator==(const TempoBpmCandidate&) const = default;
};

// JSON keys in this order: "status", "bpmCandidates", "downbeatFrameCandidates",
// "variableTempoSuspected", "sourceSampleRate", "sourceFrames".
struct TempoAnalysis {
    TempoAnalysisStatus status = TempoAnalysisStatus::ok;
    std::vector<TempoBpmCandidate> bpm_candidates;          // best first
    std::vector<std::uint64_t> downbeat_frame_candidates;   // at most 4, ascending
    bool variable_tempo_suspected = false;
    std::uint32_t source_sample_rate = 0;
    std::uint64_t source_frames = 0;

    bool operator==(const TempoAnalysis&) const = default;
};

json::ReadResult<TempoBpmCandidate> read_json(json::Tag<TempoBpmCandidate>, const json::Value& value,
                                              const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const TempoBpmCandidate& record);
json::ReadResult<TempoAnalysis> read_json(json::Tag<TempoAnalysis>, const json::Value& value,
                                          const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const TempoAnalysis& record);

// "tooShort" below 2 seconds or at rate 0.
[[nodiscard]] TempoAnalysis analyze_source_tempo(std::span<const float> samples, std::uint32_t sample_rate);

// The stages of the analysis that callers and tests look at on their own.

// The periods of 200 down to 60 BPM in hops of the onset curve, also bounded
// by its `hops` values; empty unless min_lag < max_lag.
struct TempoLagRange {
    std::uint64_t min_lag = 0;
    std::uint64_t max_lag = 0;

    [[nodiscard]] bool empty() const noexcept { return min_lag >= max_lag; }
    bool operator==(const TempoLagRange&) const = default;
};
[[nodiscard]] TempoLagRange tempo_lag_range(std::uint64_t hop, std::uint32_t sample_rate, std::uint64_t hops);

// exp(−0.5 × (log2(bpm / 120) / 0.7)²): 1 at 120 BPM, 0.360 at 60.
[[nodiscard]] double tempo_octave_weight(double bpm);

// Highest confidence × weight first; equal scores: lower bpm first.
void rank_tempo_candidates(std::vector<TempoBpmCandidate>& candidates);

// No candidate, or the first one's confidence below 0.4.
[[nodiscard]] bool variable_tempo_suspected(std::span<const TempoBpmCandidate> ranked) noexcept;

} // namespace korvanel::audio_clip::audio_analysis
