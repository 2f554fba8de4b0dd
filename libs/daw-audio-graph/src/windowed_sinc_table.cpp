/*
 * Precomputes interpolation filter weights for evenly spaced fractions of an input frame, then
 * blends neighbouring rows for the fractions in between. The constructor does all the
 * trigonometry, so a lookup costs only one linear mix per tap.
 */
#include "daw/audio_graph/windowed_sinc_table.hpp"

#include <cmath>
#include <numbers>

namespace daw::audio_graph {
namespace {

// u runs over the window's span, 0 at its first point and 1 at its last.
double window_at(SincWindow window, double u) {
    const double a = 2.0 * std::numbers::pi * u;
    double w = 0;
    switch (window) {
    case SincWindow::BlackmanSquared:
        w = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2 * a);
        break;
    case SincWindow::BlackmanHarrisSquared:
        w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        break;
    }
    // Squaring happens here for both windows, so the cases above hold the plain cosine sums.
    return w * w;
}

double normalised_sinc(double x) {
    // The limit at zero, where the division below would give NaN.
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

} // namespace

// The extra row, for fraction 1, gives the last interval an upper neighbour to blend with.
// Oversampling must be at least 1, since fractions are divided by it.
WindowedSincTable::WindowedSincTable(double cutoff, std::size_t oversampling, SincWindow window)
    : oversampling_(oversampling), rows_((oversampling + 1) * kSincTaps) {
    constexpr double half = kSincTaps / 2.0;
    for (std::size_t phase = 0; phase <= oversampling; ++phase) {
        const double fraction = double(phase) / double(oversampling);
        float* row = rows_.data() + phase * kSincTaps;
        double sum = 0;
        std::array<double, kSincTaps> weights{};
        for (std::size_t k = 0; k < kSincTaps; ++k) {
            // Distance from the output instant to input frame i - half + 1 + k.
            const double d = double(k) - half + 1.0 - fraction;
            // Across all phases d stays within -half..half, which keeps the window argument within
            // 0..1.
            weights[k] = cutoff * normalised_sinc(cutoff * d) * window_at(window, (d + half) / (2.0 * half));
            sum += weights[k];
        }
        // Each phase passes DC at exactly unity gain.
        for (std::size_t k = 0; k < kSincTaps; ++k) row[k] = static_cast<float>(weights[k] / sum);
    }
}

void WindowedSincTable::coefficients_at(double fraction, std::array<float, kSincTaps>& out) const noexcept {
    const double position = fraction * double(oversampling_);
    auto phase = static_cast<std::size_t>(position);
    // Fraction 1 would select the last row, which has no upper neighbour; stepping back makes mix
    // 1 and yields that same row. Fractions must not be negative, as the cast above cannot
    // represent them.
    if (phase >= oversampling_) phase = oversampling_ - 1;
    const auto mix = static_cast<float>(position - double(phase));
    const float* lower = rows_.data() + phase * kSincTaps;
    const float* upper = lower + kSincTaps;
    // With oversampling 4, fraction 0.3 gives position 1.2: row 1 plus 0.2 of the step to row 2.
    // Rows that each sum to one still do so after blending, apart from rounding.
    for (std::size_t k = 0; k < kSincTaps; ++k) out[k] = lower[k] + mix * (upper[k] - lower[k]);
}

} // namespace daw::audio_graph
