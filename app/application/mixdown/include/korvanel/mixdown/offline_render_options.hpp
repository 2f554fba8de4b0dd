#pragma once
// What one offline render is asked to do and how it ended: the beat range,
// the tail and warm-up in seconds, the outcome (completed with the frames
// written, or cancelled with no file left behind) and the progress callback,
// which is called on the render's thread. Plain values.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace korvanel::mixdown {

struct OfflineRenderOptions {
    std::optional<std::pair<double, double>> range{}; // (start beat, end beat); none: the whole content
    double tail_seconds = 0.0;                        // rendered after the range end
    double warmup_seconds = 0.0;                      // of silent plug-in processing before the first block

    bool operator==(const OfflineRenderOptions&) const = default;
};

struct MixdownOutcome {
    enum class Status : std::uint8_t { Completed, Cancelled };
    Status status = Status::Completed;
    std::uint64_t total_frames = 0; // stereo frames written; 0 when cancelled

    [[nodiscard]] static MixdownOutcome completed(std::uint64_t frames) { return {Status::Completed, frames}; }
    [[nodiscard]] static MixdownOutcome cancelled() { return {Status::Cancelled, 0}; }
    bool operator==(const MixdownOutcome&) const = default;
};

// (rendered frames, total frames).
using MixdownProgress = std::function<void(std::uint64_t, std::uint64_t)>;

} // namespace korvanel::mixdown
