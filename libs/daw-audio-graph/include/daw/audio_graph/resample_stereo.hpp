#pragma once
// Converts a whole interleaved stereo buffer from one sample rate to another,
// with the converter's delay removed: output frame 0 lines up with input frame
// 0 and the result holds ceil(frames x to / from) frames. Worker threads only;
// allocates freely. Fails with AudioDataError::Resample naming the failed step.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "daw/audio_graph/audio_data_error.hpp"

namespace daw::audio_graph {

// `sinc` picks the 128-tap windowed-sinc converter (cutoff 0.95 of the lower
// Nyquist frequency, 128 phases, squared Blackman window); otherwise a cubic
// polynomial through 4 points.
[[nodiscard]] std::expected<std::vector<float>, AudioDataError> resample_stereo(std::span<const float> samples,
                                                                                std::uint32_t from_rate,
                                                                                std::uint32_t to_rate, bool sinc);

} // namespace daw::audio_graph
