/*
 * Converts between a 0 to 1 automation value and decibels, linear in decibels across the taper
 * range, with 0 meaning silence.
 */
#include "daw/core/gain_taper.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace daw::core {

namespace {
constexpr double kTaperRangeDb = kTaperMaximumDb - kTaperMinimumDb;
}

double automation_value_to_gain_db(double value) noexcept {
    if (!std::isfinite(value) || value <= 0.0) return -std::numeric_limits<double>::infinity();
    // Values above 1 are held at the top of the range, kTaperMaximumDb.
    return std::min(value, 1.0) * kTaperRangeDb + kTaperMinimumDb;
}

double gain_db_to_automation_value(double decibels) noexcept {
    if (!std::isfinite(decibels) || decibels <= kTaperMinimumDb) return 0.0;
    return std::clamp((decibels - kTaperMinimumDb) / kTaperRangeDb, 0.0, 1.0);
}

double legacy_linear_amplitude_to_automation_value(double amplitude) noexcept {
    // Keeps zero and negative amplitudes away from log10; an amplitude of 1.0 becomes 0 dB.
    if (!std::isfinite(amplitude) || amplitude <= 0.0) return 0.0;
    return gain_db_to_automation_value(20.0 * std::log10(amplitude));
}

} // namespace daw::core
