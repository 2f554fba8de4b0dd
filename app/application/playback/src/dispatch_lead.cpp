/*
 * Sizes a frame count from the engine worker's period and the device buffer: several periods plus
 * two buffers.
 */
#include "korvanel/playback/dispatch_lead.hpp"

#include "korvanel/playback/playback_clock.hpp"

namespace korvanel::playback {

std::uint64_t dispatch_lead_frames(std::uint32_t sample_rate, std::uint32_t buffer_frames) noexcept {
    const std::uint64_t rate = sample_rate == 0 ? kFallbackSampleRate : sample_rate;
    constexpr std::uint64_t kPeriodMs = kEngineWorkerPeriod.count();
    // Rounds up: 44100 Hz with a 1 ms period gives 45 frames.
    const std::uint64_t period_frames = (rate * kPeriodMs + 999) / 1000;
    return kDispatchLeadPeriods * period_frames + 2 * std::uint64_t{buffer_frames};
}

} // namespace korvanel::playback
