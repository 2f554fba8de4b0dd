/*
 * Converts seconds to the nearest sample, held within the 64-bit range; 1.5 s at 44100 Hz gives
 * 66150.
 */
#include "korvanel/playback/playback_audio_intent.hpp"

#include <cmath>
#include <limits>

namespace korvanel::playback {

std::uint64_t intent_sample_position(double seconds, std::uint32_t engine_rate) noexcept {
    const double samples = std::round(seconds * static_cast<double>(engine_rate));
    if (!(samples > 0.0)) return 0; // also a position that is not a number
    constexpr double kTwoTo64 = 18446744073709551616.0;
    // Checked before the cast, which is undefined for values this large.
    if (samples >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(samples);
}

} // namespace korvanel::playback
