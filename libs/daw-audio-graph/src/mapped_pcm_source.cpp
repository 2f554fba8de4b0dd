/*
 * Plays PCM through a time stretcher along a map from timeline to source positions. render() clips
 * the block to the map, calls seek() when the block does not follow on from the last one, then
 * works segment by segment. read_pos_ is the next source frame to feed and continuity_ the
 * timeline position where the last block ended; both must advance together with the stretcher's
 * state.
 */
#include "daw/audio_graph/mapped_pcm_source.hpp"

#include "saturating_add.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace daw::audio_graph {
namespace {

using Limits64 = std::numeric_limits<std::int64_t>;

// Rounded half away from zero; NaN gives 0 and values beyond the range saturate.
std::int64_t to_source_frame(double frame) noexcept {
    if (std::isnan(frame)) return 0;
    const double rounded = std::round(frame);
    // The largest int64 has no exact double, so the test is against 2^63 itself; -2^63 does fit
    // and passes the next test.
    if (rounded >= 0x1p63) return Limits64::max();
    if (rounded < -0x1p63) return Limits64::min();
    return static_cast<std::int64_t>(rounded);
}

std::int64_t to_frames(std::size_t count) noexcept {
    return static_cast<std::int64_t>(std::min<std::size_t>(count, Limits64::max()));
}

} // namespace

void MappedPcmSource::seek(std::uint64_t position) noexcept {
    stretch_.reset_realtime();
    const SourceTimeSegment& segment = map_.segment_for(position);
    const double rate = std::clamp(segment.rate, ClipStretchRuntime::kMinRate, ClipStretchRuntime::kMaxRate);
    stretch_.stretcher().set_rate(rate);
    const StretchLatency latency = stretch_.stretcher().latency();
    // The stretcher's output trails what it is fed, so it is fed that far ahead.
    const std::int64_t frame = saturating_add(
        to_source_frame(segment.source_start + segment.rate * double(position - segment.timeline_start)),
        to_frames(latency.output_frames));
    const std::size_t preroll = std::min(latency.input_frames, stretch_.input_capacity_frames());
    if (preroll > 0) {
        const std::span<float> input = stretch_.input().first(2 * preroll);
        // The preroll leads up to the read position: with 400 frames of input latency and frame
        // 1612 it starts at 1212.
        fill_from_pcm(*pcm_, saturating_add(frame, -to_frames(latency.input_frames)), input);
        stretch_.stretcher().seek_preroll(input, rate);
    }
    read_pos_ = frame;
}

void MappedPcmSource::render(std::uint64_t start, std::uint32_t, std::span<float> out) noexcept {
    const std::uint64_t frames = out.size() / 2;
    const std::uint64_t window_end = saturating_add(start, frames);
    if (map_.start() >= window_end || start >= map_.end()) return;
    const std::uint64_t largest = std::min<std::uint64_t>(scratch_.size() / 2, stretch_.max_block_frames());
    if (frames > largest) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    std::uint64_t pos = std::max(start, map_.start());
    const std::uint64_t end = std::min(map_.end(), window_end);
    // A block starting where the last one ended keeps the stretcher's state; a jump rebuilds it.
    if (continuity_ != pos) seek(pos);
    while (pos < end) {
        const SourceTimeSegment& segment = map_.segment_for(pos);
        // Stops at the segment's end so that each chunk has one rate. The pos + 1 guarantees
        // progress even if the segment ends at or before pos.
        const std::uint64_t chunk_end = std::min(std::max(segment.timeline_end, pos + 1), end);
        const std::uint64_t count = chunk_end - pos;
        const std::span<float> chunk = std::span<float>(scratch_).first(2 * count);
        const std::size_t consumed = stretch_.process_block_realtime(chunk, *pcm_, read_pos_, segment.rate);
        read_pos_ = saturating_add(read_pos_, static_cast<std::int64_t>(consumed));
        float* dst = out.data() + 2 * (pos - start);
        shape_.add_gained(chunk, std::span<float>(dst, chunk.size()), pos, map_.start(), map_.end());
        pos = chunk_end;
    }
    continuity_ = end;
}

bool MappedPcmSource::is_silent_for_window(std::uint64_t start, std::uint64_t frames) const noexcept {
    return frames == 0 || map_.start() >= saturating_add(start, frames) || start >= map_.end();
}

} // namespace daw::audio_graph
