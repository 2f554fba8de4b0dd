/*
 * Plays interleaved stereo audio at a fixed place on the timeline. Each render narrows the block
 * to the clip, then to the audio available at the clip's offset, and passes what is left to the
 * gain shape, which adds it to the output.
 */
#include "daw/audio_graph/timeline_pcm_source.hpp"

#include "saturating_add.hpp"

#include <algorithm>
#include <limits>

namespace daw::audio_graph {
namespace {

__extension__ typedef __int128 Wide; // a position plus a signed offset

} // namespace

void TimelinePcmSource::render(std::uint64_t start, std::uint32_t, std::span<float> out) noexcept {
    const std::uint64_t frames = out.size() / 2;
    const std::uint64_t window_end = saturating_add(start, frames);
    if (!(clip_start_ < window_end && start < clip_end_)) return;
    std::uint64_t first = std::max(start, clip_start_);
    const std::uint64_t last = std::min(clip_end_, window_end);
    // 64 bits could overflow here, and so could negating the lowest offset below.
    const Wide wide_source_first = static_cast<Wide>(first - clip_start_) + source_offset_;
    if (wide_source_first < 0) {
        // Timeline frames before the audio begins add nothing.
        const Wide before = -wide_source_first;
        // With clip 100..110, offset -3 and 8 frames from 98, first moves from 100 to 103 and
        // three frames remain.
        if (before >= static_cast<Wide>(last - first)) return;
        first += static_cast<std::uint64_t>(before);
    }
    const Wide source_frames = static_cast<Wide>(pcm_->size() / 2);
    const Wide source_first = std::max<Wide>(wide_source_first, 0);
    // This also keeps the subtraction below positive, so its cast to unsigned cannot wrap.
    if (source_first >= source_frames) return;
    // Playback stops where the source audio ends.
    const std::uint64_t count = std::min(last - first, static_cast<std::uint64_t>(source_frames - source_first));
    const float* in = pcm_->data() + 2 * static_cast<std::size_t>(source_first);
    float* dst = out.data() + 2 * (first - start);
    const auto samples = static_cast<std::size_t>(2 * count);
    // Fades are measured from the clip's edges, not the block's, so the shape needs the timeline
    // position too.
    shape_.add_gained(std::span<const float>(in, samples), std::span<float>(dst, samples), first, clip_start_,
                      clip_end_);
}

bool TimelinePcmSource::is_silent_for_window(std::uint64_t start, std::uint64_t frames) const noexcept {
    // Only the clip's bounds count: a window over the silent lead of a negative offset still
    // reports sound.
    return frames == 0 || clip_start_ >= saturating_add(start, frames) || start >= clip_end_;
}

} // namespace daw::audio_graph
