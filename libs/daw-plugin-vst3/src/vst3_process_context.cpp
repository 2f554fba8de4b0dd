#include "daw/plugin_vst3/vst3_process_context.hpp"

#include <algorithm>
#include <cstdint>

namespace daw::plugin_vst3 {

namespace {

abi::int32 limited(std::uint32_t value) noexcept {
    return static_cast<abi::int32>(std::min<std::uint32_t>(value, INT32_MAX));
}

} // namespace

abi::ProcessContext vst3_process_context(const transport::ProcessContext& context) noexcept {
    abi::ProcessContext out{};
    out.sampleRate = context.sample_rate;
    out.projectTimeSamples = static_cast<abi::TSamples>(context.sample_position);
    out.tempo = context.tempo_bpm;
    out.state = abi::kTempoValid;
    if (context.playing) out.state |= abi::kPlaying;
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
        if (musical.cycle->active) out.state |= abi::kCycleActive;
    }
    return out;
}

} // namespace daw::plugin_vst3
