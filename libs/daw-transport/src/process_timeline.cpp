/*
 * Joins a tempo map, a time signature map and an optional cycle into the musical context of one
 * audio block. Creation returns an error for a bad cycle. Each block is then worked out from its
 * sample position alone: samples to beats, beats to bar, bar to signature. The finished values are
 * checked, and a failure there ends the process, because context_for_block has no way to return an
 * error.
 */
#include "daw/transport/process_timeline.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "daw/core/fatal_invariant.hpp"

namespace daw::transport {

namespace {

// Narrows a tempo to the width plug-ins receive; values beyond the float range
// become infinities instead of an undefined conversion.
float narrow_tempo(double bpm) noexcept {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (bpm > kMax) return std::numeric_limits<float>::infinity();
    if (bpm < -kMax) return -std::numeric_limits<float>::infinity();
    // NaN fails both comparisons above and stays NaN, and a tempo too small for a float may become
    // 0; check() refuses both.
    return static_cast<float>(bpm);
}

// Reports the first failing value only, in the order tempo, position, bar, signature, cycle. The
// tempo is a separate argument because it is stored outside Musical.
std::optional<ProcessContextError> check(const ProcessContext::Musical& m, float tempo_bpm) noexcept {
    if (!std::isfinite(tempo_bpm) || !(tempo_bpm > 0.0f)) return ProcessContextError::invalid_tempo(tempo_bpm);
    if (!std::isfinite(m.quarters) || !(m.quarters >= 0.0)) {
        return ProcessContextError::invalid_musical_position(m.quarters);
    }
    if (!std::isfinite(m.bar_start_quarters) || !(m.bar_start_quarters >= 0.0)) {
        return ProcessContextError::invalid_bar_position(m.bar_start_quarters);
    }
    if (m.numerator == 0 || m.denominator == 0) {
        return ProcessContextError::invalid_time_signature(m.numerator, m.denominator);
    }
    // Having no cycle is valid.
    if (m.cycle && !m.cycle->is_valid()) {
        return ProcessContextError::invalid_cycle_range(m.cycle->start_quarters, m.cycle->end_quarters);
    }
    return std::nullopt;
}

// Being noexcept, this also ends the process if building the text throws.
[[noreturn]] void stop_on_invalid_context(const ProcessContextError& error) noexcept {
    // Building the text allocates, which is acceptable only because the process ends here.
    const std::string text = "normalized process timeline must produce a valid context: " + error.diagnostic();
    daw::core::fatal_invariant(text);
}

} // namespace

std::expected<ProcessTimeline, ProcessContextError> ProcessTimeline::new_with_revision(
    std::uint64_t revision, TempoMap tempo_map, TimeSignatureMap time_signatures, std::optional<CycleRange> cycle) {
    // Refused here so the caller can handle it; the same range found in context_for_block would
    // end the process.
    if (cycle && !cycle->is_valid()) {
        return std::unexpected(ProcessContextError::invalid_cycle_range(cycle->start_quarters, cycle->end_quarters));
    }
    ProcessTimeline timeline;
    timeline.tempo_map_ = std::move(tempo_map);
    timeline.time_signatures_ = std::move(time_signatures);
    timeline.cycle_ = cycle;
    timeline.revision_ = revision;
    return timeline;
}

std::expected<ProcessTimeline, ProcessContextError> ProcessTimeline::create(TempoMap tempo_map,
                                                                            TimeSignatureMap time_signatures,
                                                                            std::optional<CycleRange> cycle) {
    return new_with_revision(0, std::move(tempo_map), std::move(time_signatures), cycle);
}

ProcessContext ProcessTimeline::context_for_block(std::uint64_t sample_position, std::uint32_t sample_rate,
                                                  std::uint32_t frames, bool playing) const noexcept {
    ProcessContext::Musical musical;
    // At a constant 120 BPM and 48000 Hz, sample 120000 is 2.5 s, so 5 quarters; in 4/4 that is
    // bar 1, which starts at quarter 4. A sample rate of 0 gives quarter 0.
    musical.quarters = tempo_map_.samples_to_beats(sample_position, sample_rate);
    const std::uint32_t bar = time_signatures_.beat_to_bar_beat(musical.quarters).bar;
    musical.bar_start_quarters = time_signatures_.bar_start_beat(bar);
    // Looked up by the same bar as the bar start, so the two agree.
    const TimeSignature signature = time_signatures_.signature_at_bar(bar);
    musical.numerator = signature.numerator;
    musical.denominator = signature.denominator;
    musical.cycle = cycle_;
    // Taken at the block's first sample; the block carries this one tempo even when a ramp runs
    // through it.
    const float tempo_bpm = narrow_tempo(tempo_map_.bpm_at_beat(musical.quarters));

    // Runs after narrowing, so the test sees the float that the context will carry.
    if (const std::optional<ProcessContextError> error = check(musical, tempo_bpm)) stop_on_invalid_context(*error);

    ProcessContext context;
    context.musical = musical;
    context.sample_position = sample_position;
    context.sample_rate = sample_rate;
    context.frames = frames;
    context.tempo_bpm = tempo_bpm;
    context.playing = playing;
    return context;
}

} // namespace daw::transport
