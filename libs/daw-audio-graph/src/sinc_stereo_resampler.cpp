/*
 * Converts a stereo stream between two sample rates in chunks, bending the ratio slightly to hold
 * a ring buffer near half full. Each chunk yields a set number of output frames and consumes
 * exactly the input count worked out beforehand from the position, ratios and chunk size.
 * Steering, resizing and processing all renew that count, so it must be read after them and before
 * the input is filled. The last kSincTaps frames carry over as history, so filtering continues
 * across chunks.
 */
#include "daw/audio_graph/sinc_stereo_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sinc_dot_product.hpp"

namespace daw::audio_graph {
namespace {

// Scaled down when the output rate is lower: 48000 to 44100 gives 0.95 x 0.91875, about 0.873.
constexpr double kStreamCutoff = 0.95;
constexpr std::size_t kStreamOversampling = 256;
constexpr double kSmoothing = 0.05;
constexpr double kMaxSteer = 0.005;
constexpr std::size_t kStreamHalfTaps = kSincTaps / 2;

} // namespace

std::expected<SincStereoResampler, std::string> SincStereoResampler::create(std::uint32_t input_rate,
                                                                           std::uint32_t output_rate) {
    if (input_rate == 0 || output_rate == 0) {
        return std::unexpected("sample rates must be non-zero (input " + std::to_string(input_rate) +
                               ", output " + std::to_string(output_rate) + ")");
    }
    const double base = double(output_rate) / double(input_rate);
    // The largest chunk at the lowest ratio the drift control may reach.
    const auto max_input =
        static_cast<std::size_t>(std::ceil(double(kMaxChunkFrames) * kMaxRelativeRatio / base)) + 2;
    return SincStereoResampler(base, max_input);
}

SincStereoResampler::SincStereoResampler(double base_ratio, std::size_t max_input_frames)
    : base_ratio_(base_ratio),
      ratio_(base_ratio),
      target_ratio_(base_ratio),
      // The first output frame is centred half a filter before the first input frame.
      position_(double(kStreamHalfTaps)),
      table_(kStreamCutoff * std::min(1.0, base_ratio), kStreamOversampling, SincWindow::BlackmanHarrisSquared),
      history_left_(kSincTaps + max_input_frames),
      history_right_(kSincTaps + max_input_frames),
      input_left_(max_input_frames),
      input_right_(max_input_frames),
      output_left_(kMaxChunkFrames),
      output_right_(kMaxChunkFrames) {
    recompute_needed_input();
}

void SincStereoResampler::steer_toward_half_full_realtime(double ring_fill) noexcept {
    // A fill more than 0.005 from one half gets the full correction: 0.7 gives 0.995, and one call
    // then moves a smoothed ratio of 1.0 to 0.99975. A lower ratio takes more input per output
    // frame.
    const double target = 1.0 + std::clamp(0.5 - ring_fill, -kMaxSteer, kMaxSteer);
    smoothed_ratio_ += kSmoothing * (target - smoothed_ratio_);
    // Outside this range the previous target stays, since create sized the buffers for ratios
    // within it.
    if (smoothed_ratio_ >= 1.0 / kMaxRelativeRatio && smoothed_ratio_ <= kMaxRelativeRatio) {
        target_ratio_ = base_ratio_ * smoothed_ratio_;
        recompute_needed_input();
    }
}

bool SincStereoResampler::set_chunk_frames_realtime(std::size_t frames) noexcept {
    if (frames == 0 || frames > kMaxChunkFrames) return false;
    if (frames != chunk_frames_) {
        chunk_frames_ = frames;
        recompute_needed_input();
    }
    return true;
}

template <typename Visit>
double SincStereoResampler::walk_chunk(Visit&& visit) const noexcept {
    // Counting and rendering share this walk, so they agree on every position. The ratio glides
    // linearly from ratio_, and the last step uses target_ratio_; the result is the next chunk's
    // first position.
    double x = position_;
    const double step_ratio = (target_ratio_ - ratio_) / double(chunk_frames_);
    for (std::size_t j = 0; j < chunk_frames_; ++j) {
        visit(j, x);
        x += 1.0 / (ratio_ + step_ratio * double(j + 1));
    }
    return x;
}

void SincStereoResampler::recompute_needed_input() noexcept {
    double last = position_;
    walk_chunk([&](std::size_t, double x) { last = x; });
    // The last frame reads up to kStreamHalfTaps frames past its position.
    const auto reach = static_cast<std::ptrdiff_t>(std::floor(last)) + static_cast<std::ptrdiff_t>(kStreamHalfTaps) + 1;
    // The history already supplies kSincTaps frames: with last at kStreamHalfTaps + 100.3, reach
    // is kSincTaps + 101, so 101 new frames are needed.
    const std::ptrdiff_t needed = reach - static_cast<std::ptrdiff_t>(kSincTaps);
    needed_input_ = needed > 0 ? static_cast<std::size_t>(needed) : 0;
}

std::size_t SincStereoResampler::process_chunk_realtime(std::size_t input_frames) noexcept {
    // A wrong count returns 0 before any state changes, so the call can be repeated.
    if (input_frames != needed_input_ || input_frames > input_left_.size()) return 0;
    std::memcpy(history_left_.data() + kSincTaps, input_left_.data(), input_frames * sizeof(float));
    std::memcpy(history_right_.data() + kSincTaps, input_right_.data(), input_frames * sizeof(float));
    std::array<float, kSincTaps> weights{};
    const double next = walk_chunk([&](std::size_t j, double x) {
        const double whole = std::floor(x);
        table_.coefficients_at(x - whole, weights);
        const std::size_t first = static_cast<std::size_t>(whole) + 1 - kStreamHalfTaps;
        const float* left = history_left_.data() + first;
        const float* right = history_right_.data() + first;
        output_left_[j] = sinc_dot_product<1>(weights, left);
        output_right_[j] = sinc_dot_product<1>(weights, right);
    });
    // Keep the last kSincTaps frames as the history of the next chunk.
    std::memmove(history_left_.data(), history_left_.data() + input_frames, kSincTaps * sizeof(float));
    std::memmove(history_right_.data(), history_right_.data() + input_frames, kSincTaps * sizeof(float));
    // Positions count from the start of the history, which has just moved on by input_frames.
    position_ = next - double(input_frames);
    ratio_ = target_ratio_;
    const std::size_t produced = chunk_frames_;
    recompute_needed_input();
    return produced;
}

} // namespace daw::audio_graph
