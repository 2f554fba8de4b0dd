/*
 * Turns the transport's view of one audio block, plus a block clock, into the ProcessContext
 * handed to a VST3 plug-in. A field counts for the plug-in when its bit in state is set, so values
 * and bits are filled in together. Processing blocks use the full translation; parameter flushes
 * get a context with sample rate and clock but no transport position or tempo.
 */
#include "daw/plugin_vst3/vst3_process_context.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace daw::plugin_vst3 {

namespace {

// Clamps instead of wrapping: 4294967295 becomes 2147483647, where a plain cast would give -1.
abi::int32 limited(std::uint32_t value) noexcept {
    return static_cast<abi::int32>(std::min<std::uint32_t>(value, INT32_MAX));
}

} // namespace

abi::ProcessContext vst3_process_context(const transport::ProcessContext& context,
                                         const Vst3BlockClock& clock) noexcept {
    abi::ProcessContext out{};
    out.sampleRate = context.sample_rate;
    out.projectTimeSamples = static_cast<abi::TSamples>(context.sample_position);
    out.tempo = context.tempo_bpm;
    out.systemTime = clock.system_time_ns;
    out.continousTimeSamples = clock.continuous_samples;
    out.state = abi::kTempoValid | abi::kSystemTimeValid | abi::kContTimeValid;
    if (context.playing) out.state |= abi::kPlaying;
    // Without musical data the bar, meter and cycle fields stay zero and their valid bits stay
    // clear.
    if (!context.musical) return out;
    const transport::ProcessContext::Musical& musical = *context.musical;
    out.projectTimeMusic = musical.quarters;
    out.barPositionMusic = musical.bar_start_quarters;
    out.timeSigNumerator = limited(musical.numerator);
    out.timeSigDenominator = limited(musical.denominator);
    out.state |= abi::kProjectTimeMusicValid | abi::kBarPositionValid | abi::kTimeSigValid;
    if (musical.cycle) {
        out.cycleStartMusic = musical.cycle->start_quarters;
        out.cycleEndMusic = musical.cycle->end_quarters;
        out.state |= abi::kCycleValid;
        // A cycle range can be valid while looping is off, hence two separate bits.
        if (musical.cycle->active) out.state |= abi::kCycleActive;
    }
    return out;
}

abi::ProcessContext vst3_parameter_flush_context(double sample_rate, const Vst3BlockClock& clock) noexcept {
    abi::ProcessContext out{};
    out.sampleRate = sample_rate;
    out.systemTime = clock.system_time_ns;
    out.continousTimeSamples = clock.continuous_samples;
    out.state = abi::kSystemTimeValid | abi::kContTimeValid;
    return out;
}

// The steady clock is monotonic, so values suit differences between blocks, not wall-clock time.
std::int64_t vst3_system_time_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace daw::plugin_vst3
