#pragma once
// The interpolation kernel shared by the sample-rate converters: a 128-tap
// windowed sinc, tabulated at a number of sub-sample phases and linearly
// interpolated between them. Built on a control thread (allocates); reading
// coefficients is allocation-free and safe on the audio thread.

#include <array>
#include <cstddef>
#include <vector>

namespace daw::audio_graph {

inline constexpr std::size_t kSincTaps = 128;

enum class SincWindow { BlackmanSquared, BlackmanHarrisSquared };

class WindowedSincTable {
public:
    // `cutoff` is the corner of the low-pass as a fraction of the input's
    // Nyquist frequency; `oversampling` is the number of phases per input frame.
    WindowedSincTable(double cutoff, std::size_t oversampling, SincWindow window);

    // The weights of the output frame lying `fraction` (0 <= fraction < 1) past
    // input frame i: weight k belongs to input frame i - kSincTaps / 2 + 1 + k.
    void coefficients_at(double fraction, std::array<float, kSincTaps>& out) const noexcept;

private:
    std::size_t oversampling_;
    std::vector<float> rows_; // (oversampling + 1) rows of kSincTaps weights
};

} // namespace daw::audio_graph
