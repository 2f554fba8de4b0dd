#include "daw/audio_graph/clip_stretch_runtime.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace daw::audio_graph {
namespace {

__extension__ typedef __int128 Wide; // positions near the ends of the 64-bit range

} // namespace

void fill_from_pcm(std::span<const float> pcm, std::int64_t first_frame, std::span<float> destination) noexcept {
    if (destination.size() < 2) return;
    const auto count = static_cast<Wide>(destination.size() / 2);
    const auto total = static_cast<Wide>(pcm.size() / 2);
    // Frames k in [lo, hi) of the destination map into the audio.
    const auto lo = static_cast<std::size_t>(std::clamp<Wide>(-static_cast<Wide>(first_frame), 0, count));
    const auto hi = static_cast<std::size_t>(std::clamp<Wide>(total - first_frame, static_cast<Wide>(lo), count));
    float* out = destination.data();
    std::fill(out, out + 2 * lo, 0.0f);
    if (hi > lo) {
        // first_frame + lo lies within the audio here, so it fits an index.
        const float* in = pcm.data() + 2 * static_cast<std::size_t>(first_frame + static_cast<std::int64_t>(lo));
        std::memcpy(out + 2 * lo, in, 2 * (hi - lo) * sizeof(float));
    }
    std::fill(out + 2 * hi, out + 2 * static_cast<std::size_t>(count), 0.0f);
}

ClipStretchRuntime::ClipStretchRuntime(std::unique_ptr<TimeStretcher> stretcher, std::size_t max_block_frames)
    : stretcher_(std::move(stretcher)), max_block_frames_(max_block_frames) {
    // A stretcher's pre-roll may grow with the rate; it is longest at the fastest.
    stretcher_->set_rate(kMaxRate);
    const std::size_t lookahead = stretcher_->latency().input_frames;
    // Room for the fastest rate plus the frame that holds the carried fraction.
    const auto fastest = static_cast<std::size_t>(std::ceil(double(max_block_frames) * kMaxRate)) + 1;
    input_.assign(2 * std::max(lookahead, fastest), 0.0f);
}

std::size_t ClipStretchRuntime::process_block_realtime(std::span<float> output, std::span<const float> pcm,
                                                       std::int64_t read_position, double rate) noexcept {
    const std::size_t frames = std::min(max_block_frames_, output.size() / 2);
    if (frames == 0) return 0;
    const double r = std::clamp(rate, kMinRate, kMaxRate);
    const double x = r * double(frames) + carry_;
    const double whole = x >= 1.0 ? std::floor(x) : 0.0;
    carry_ = x - whole;
    const auto n = static_cast<std::size_t>(whole);
    const std::span<float> fed = std::span<float>(input_).first(2 * n);
    fill_from_pcm(pcm, read_position, fed);
    stretcher_->set_rate(r);
    stretcher_->process(fed, output.first(2 * frames));
    return n;
}

void ClipStretchRuntime::reset_realtime() noexcept {
    stretcher_->reset();
    carry_ = 0.0;
}

} // namespace daw::audio_graph
