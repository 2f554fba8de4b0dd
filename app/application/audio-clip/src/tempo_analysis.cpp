/*
 * Estimates the tempo of a stereo source from how regularly its loudness rises. The onset flux,
 * one value per hop, is autocorrelated over the lags of 60 to 200 bpm; the strongest peaks are
 * refined between whole lags, adjusted to the intervals between detected onsets and converted to
 * bpm. Double and half tempos are then added, and the list is ranked with a preference for tempos
 * near 120 bpm. The same onsets supply the downbeat candidates. Sources under two seconds, or
 * without enough flux to compare, return early with no candidates.
 */
#include "korvanel/audio_clip/tempo_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "daw/core/json_fields.hpp"
#include "korvanel/audio_clip/transient_detect.hpp"

namespace korvanel::audio_clip::audio_analysis {
namespace {

using transient_detect::TransientEvent;

constexpr auto tempo_candidate_fields =
    json::fields<TempoBpmCandidate>("struct TempoBpmCandidate", json::required("bpm", &TempoBpmCandidate::bpm),
                                    json::required("confidence", &TempoBpmCandidate::confidence));

// These keys form the payload that the analysis cache stores, so changing one changes what a
// stored entry has to hold.
constexpr auto tempo_analysis_fields = json::fields<TempoAnalysis>(
    "struct TempoAnalysis", json::required("status", &TempoAnalysis::status),
    json::required("bpmCandidates", &TempoAnalysis::bpm_candidates),
    json::required("downbeatFrameCandidates", &TempoAnalysis::downbeat_frame_candidates),
    json::required("variableTempoSuspected", &TempoAnalysis::variable_tempo_suspected),
    json::required("sourceSampleRate", &TempoAnalysis::source_sample_rate),
    json::required("sourceFrames", &TempoAnalysis::source_frames));

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kSlowestBpm = 60.0;
constexpr double kFastestBpm = 200.0;
// Tempos closer together than this are treated as one candidate.
constexpr double kCandidateSpacingBpm = 1.0;
constexpr std::size_t kMinimumHops = 8;
constexpr std::size_t kKeptPeaks = 5;
constexpr std::size_t kMaxDownbeats = 4;
constexpr float kOnsetThresholdFactor = 3.0f;
// Share of the period by which an onset interval, divided by its beats, may differ and still vote.
constexpr double kIntervalTolerance = 0.15;
constexpr double kWeakConfidence = 0.4;

// Within 0..1, NaN as 0.
double unit_clamp(double value) noexcept { return value > 0.0 ? std::min(value, 1.0) : 0.0; }

bool in_tempo_range(double bpm) noexcept { return bpm >= kSlowestBpm && bpm <= kFastestBpm; }

bool near_a_candidate(const std::vector<TempoBpmCandidate>& candidates, double bpm) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [bpm](const TempoBpmCandidate& c) { return std::fabs(c.bpm - bpm) < kCandidateSpacingBpm; });
}

// ac(L) for L = 0..max_lag: 0 outside the range, else the lag product sum
// over the overlap normalised by the overlap's share of the energy. Four lags
// share each pass over the curve; every lag keeps its own sum in order.
std::vector<double> autocorrelation(const std::vector<double>& values, double energy, TempoLagRange range) {
    const std::size_t n = values.size();
    std::vector<double> ac(range.max_lag + 1, 0.0);
    const double* v = values.data();
    const auto finish = [&](std::size_t lag, double sum) {
        // Longer lags overlap less, so the energy is scaled to the overlap: with n = 100, lag = 20
        // and energy 10 the divisor is 80 * 10 / 100 = 8.
        const double norm = static_cast<double>(n - lag) * energy / static_cast<double>(n);
        ac[lag] = norm <= kEpsilon ? 0.0 : unit_clamp(sum / norm);
    };
    std::size_t lag = range.min_lag;
    for (; lag + 3 <= range.max_lag; lag += 4) {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        // `tempo_lag_range` holds max_lag to n - 2, and lag + 3 is at most max_lag here, so this
        // is at least 2 and the unsigned subtraction cannot wrap.
        const std::size_t common = n - lag - 3; // every lag of the four has these terms
        for (std::size_t j = 0; j < common; ++j) {
            s0 += v[j] * v[j + lag];
            s1 += v[j] * v[j + lag + 1];
            s2 += v[j] * v[j + lag + 2];
            s3 += v[j] * v[j + lag + 3];
        }
        // The shorter lags overlap further: three more terms for `lag`, two for lag + 1 and one
        // for lag + 2.
        for (std::size_t j = common; j < n - lag; ++j) s0 += v[j] * v[j + lag];
        for (std::size_t j = common; j < n - lag - 1; ++j) s1 += v[j] * v[j + lag + 1];
        for (std::size_t j = common; j < n - lag - 2; ++j) s2 += v[j] * v[j + lag + 2];
        finish(lag, s0);
        finish(lag + 1, s1);
        finish(lag + 2, s2);
        finish(lag + 3, s3);
    }
    // The up to three lags that do not fill a group of four.
    for (; lag <= range.max_lag; ++lag) {
        double sum = 0.0;
        for (std::size_t j = 0; j < n - lag; ++j) sum += v[j] * v[j + lag];
        finish(lag, sum);
    }
    return ac;
}

// The first onsets, in time order, of at least half the strongest one's strength.
std::vector<std::uint64_t> downbeat_candidates(const std::vector<TransientEvent>& onsets) {
    float strongest = 0.0f;
    for (const TransientEvent& onset : onsets) strongest = std::max(strongest, onset.strength);
    std::vector<std::uint64_t> downbeats;
    if (!(strongest > 0.0f)) return downbeats;
    for (const TransientEvent& onset : onsets) {
        if (downbeats.size() == kMaxDownbeats) break;
        // With strengths 0.2, 0.8, 0.4 and 0.5 the limit is 0.4, so the last three are taken.
        if (onset.strength >= 0.5f * strongest) downbeats.push_back(onset.frame);
    }
    return downbeats;
}

// A lag in hops and the autocorrelation there, which later becomes the candidate's confidence.
struct AutocorrelationPeak {
    std::uint64_t lag;
    double value;
};

// Local maxima of ac within the range, largest first (equal: smaller lag first).
std::vector<AutocorrelationPeak> strongest_peaks(const std::vector<double>& ac, TempoLagRange range) {
    std::vector<AutocorrelationPeak> peaks;
    for (std::uint64_t lag = range.min_lag; lag <= range.max_lag; ++lag) {
        const double a = ac[lag];
        // The lag below min_lag holds 0 and max_lag has no right neighbour in `ac`, so a peak at
        // either edge of the range counts. A flat top counts at each of its lags;
        // `near_a_candidate` later merges those that give nearly the same tempo.
        if (a > 0.0 && a >= ac[lag - 1] && (lag == range.max_lag || a >= ac[lag + 1])) peaks.push_back({lag, a});
    }
    std::stable_sort(peaks.begin(), peaks.end(), [](const auto& x, const auto& y) { return x.value > y.value; });
    if (peaks.size() > kKeptPeaks) peaks.resize(kKeptPeaks);
    return peaks;
}

// The mean of the units that the onset intervals agree on, when at least two do.
std::optional<double> period_from_onsets(const std::vector<TransientEvent>& onsets, double period) {
    double sum = 0.0;
    std::size_t votes = 0;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        // Onsets come in ascending frame order, so the unsigned difference does not wrap.
        const auto interval = static_cast<double>(onsets[i].frame - onsets[i - 1].frame);
        // An interval may span several beats: with a period of 24000 frames, an interval of 47000
        // rounds to 2 beats and votes for 23500, well within the tolerance of 3600.
        const double beats = std::round(interval / period);
        if (beats >= 1.0 && std::fabs(interval / beats - period) <= kIntervalTolerance * period) {
            sum += interval / beats;
            ++votes;
        }
    }
    if (votes < 2) return std::nullopt;
    return sum / static_cast<double>(votes);
}

// The result for a source that is long enough but gives nothing to measure: `status` keeps its
// default, and the tempo counts as suspect because no candidate supports it.
TempoAnalysis no_data(std::uint32_t sample_rate, std::uint64_t frames) {
    TempoAnalysis analysis;
    analysis.variable_tempo_suspected = true;
    analysis.source_sample_rate = sample_rate;
    analysis.source_frames = frames;
    return analysis;
}

} // namespace

DAW_JSON_RECORD(TempoBpmCandidate, tempo_candidate_fields)
DAW_JSON_RECORD(TempoAnalysis, tempo_analysis_fields)

TempoLagRange tempo_lag_range(std::uint64_t hop, std::uint32_t sample_rate, std::uint64_t hops) {
    // Also keeps the division by the rate and the subtraction hops - 2 below valid.
    if (sample_rate == 0 || hops < 3) return {};
    const double hop_seconds = static_cast<double>(hop) / static_cast<double>(sample_rate);
    // Fast tempos have short lags. A hop of 240 frames at 48000 Hz lasts 5 ms, which puts 200 bpm
    // at lag 60 and 60 bpm at lag 200; rounding inwards keeps whole lags inside the tempo limits.
    const double shortest = std::ceil(60.0 / (kFastestBpm * hop_seconds));
    const double longest = std::floor(60.0 / (kSlowestBpm * hop_seconds));
    TempoLagRange range;
    range.min_lag = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(shortest));
    // Stopping at hops - 2 leaves at least two products to sum at the longest lag.
    range.max_lag = std::min<std::uint64_t>(hops - 2, static_cast<std::uint64_t>(longest));
    return range;
}

// A bell curve over the distance from 120 bpm in octaves, with a width of 0.7: 120 bpm weighs 1,
// while 60 and 240 bpm weigh about 0.36.
double tempo_octave_weight(double bpm) {
    const double octaves = std::log2(bpm / 120.0) / 0.7;
    return std::exp(-0.5 * octaves * octaves);
}

// Sorts by weighted score but leaves the stored confidence unweighted. A confidence of 0.8 at 60
// bpm scores about 0.29 and so falls behind 0.5 at 120 bpm; equal scores put the slower tempo
// first.
void rank_tempo_candidates(std::vector<TempoBpmCandidate>& candidates) {
    struct Scored {
        double score;
        TempoBpmCandidate candidate;
    };
    std::vector<Scored> scored;
    scored.reserve(candidates.size());
    for (const TempoBpmCandidate& c : candidates) scored.push_back({c.confidence * tempo_octave_weight(c.bpm), c});
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.candidate.bpm < b.candidate.bpm;
    });
    for (std::size_t i = 0; i < scored.size(); ++i) candidates[i] = scored[i].candidate;
}

// Expects the ranked order: it judges the first candidate, which need not be the one with the
// highest confidence.
bool variable_tempo_suspected(std::span<const TempoBpmCandidate> ranked) noexcept {
    return ranked.empty() || ranked.front().confidence < kWeakConfidence;
}

TempoAnalysis analyze_source_tempo(std::span<const float> samples, std::uint32_t sample_rate) {
    const std::uint64_t frames = samples.size() / 2;
    // At least two seconds are needed; widening the rate first keeps the doubling from overflowing
    // 32 bits.
    if (sample_rate == 0 || 2 * static_cast<std::uint64_t>(sample_rate) > frames) {
        TempoAnalysis analysis;
        analysis.status = TempoAnalysisStatus::too_short;
        analysis.source_sample_rate = sample_rate;
        analysis.source_frames = frames;
        return analysis;
    }

    const transient_detect::OnsetFlux flux = transient_detect::onset_flux(samples, 0, std::nullopt, sample_rate);
    const std::vector<double> values(flux.values.begin(), flux.values.end());
    double energy = 0.0;
    for (const double v : values) energy += v * v;
    const TempoLagRange range = tempo_lag_range(flux.hop, sample_rate, values.size());
    // Silence or a steady level has no rises, hence no energy to normalise the autocorrelation by.
    if (values.size() < kMinimumHops || !(energy > kEpsilon) || range.empty()) return no_data(sample_rate, frames);

    const std::vector<double> ac = autocorrelation(values, energy, range);
    const std::vector<TransientEvent> onsets =
        transient_detect::pick_transient_events(flux, kOnsetThresholdFactor, sample_rate);

    const double rate = sample_rate;
    const double hop_seconds = static_cast<double>(flux.hop) / rate;
    std::vector<TempoBpmCandidate> candidates;
    for (const AutocorrelationPeak& peak : strongest_peaks(ac, range)) {
        auto refined = static_cast<double>(peak.lag);
        // Fits a parabola through the peak and its neighbours to find a fraction of a lag: 0.6,
        // 0.8 and 0.7 give a curvature of -0.3 and a shift of about +0.17. At max_lag there is no
        // right neighbour, so the lag stays whole.
        if (peak.lag + 1 <= range.max_lag) {
            const double y0 = ac[peak.lag - 1];
            const double y2 = ac[peak.lag + 1];
            const double curvature = y0 - 2.0 * peak.value + y2;
            if (std::fabs(curvature) > kEpsilon) refined += std::clamp(0.5 * (y0 - y2) / curvature, -0.5, 0.5);
        }
        // In frames, the unit of the onset intervals that may replace it on the next line.
        double period = refined * hop_seconds * rate;
        if (period > 0.0) period = period_from_onsets(onsets, period).value_or(period);
        const double bpm = 60.0 * rate / period;
        // Peaks come strongest first, so of two nearly equal tempos the stronger one stays.
        if (in_tempo_range(bpm) && !near_a_candidate(candidates, bpm)) candidates.push_back({bpm, peak.value});
    }

    // Octaves of the candidates found so far; those added here are not revisited.
    const std::size_t found = std::min(kKeptPeaks, candidates.size());
    for (std::size_t i = 0; i < found; ++i) {
        // Copied, because push_back below may reallocate the vector.
        const double bpm = candidates[i].bpm;
        for (const double octave : {2.0 * bpm, 0.5 * bpm}) {
            if (!in_tempo_range(octave)) continue;
            // Rounding can carry a tempo near the limits just outside the computed lags; it is
            // then listed with confidence 0 instead of being looked up in `ac`.
            const double lag = std::round(60.0 / (hop_seconds * octave));
            const double confidence =
                lag >= static_cast<double>(range.min_lag) && lag <= static_cast<double>(range.max_lag)
                    ? ac[static_cast<std::size_t>(lag)]
                    : 0.0;
            if (!near_a_candidate(candidates, octave)) candidates.push_back({octave, confidence});
        }
    }

    rank_tempo_candidates(candidates);
    TempoAnalysis analysis;
    // Has to read the list before the next line moves it away.
    analysis.variable_tempo_suspected = variable_tempo_suspected(candidates);
    analysis.bpm_candidates = std::move(candidates);
    analysis.downbeat_frame_candidates = downbeat_candidates(onsets);
    analysis.source_sample_rate = sample_rate;
    analysis.source_frames = frames;
    return analysis;
}

} // namespace korvanel::audio_clip::audio_analysis
