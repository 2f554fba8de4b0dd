#pragma once
// The validated piecewise-linear map from timeline samples to source frames
// that a warped clip plays through. Built on a control thread; a built map is
// immutable and its lookups are allocation-free for the audio thread.
// Construction fails with the first broken invariant and drops the segments.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace daw::audio_graph {

struct SourceTimeSegment {
    std::uint64_t timeline_start = 0; // first timeline sample of the segment
    std::uint64_t timeline_end = 0;   // timeline sample after the segment
    double source_start = 0.0;        // source frame (fractional) playing at timeline_start
    double rate = 1.0;                // source frames per timeline frame

    friend bool operator==(const SourceTimeSegment&, const SourceTimeSegment&) = default;
};

enum class SourceTimeMapError { Empty, EmptySegment, InvalidSourceMapping, NotContiguous };

class SourceTimeMap {
public:
    [[nodiscard]] static std::expected<SourceTimeMap, SourceTimeMapError> create(
        std::vector<SourceTimeSegment> segments);

    [[nodiscard]] std::span<const SourceTimeSegment> segments() const noexcept { return segments_; }
    [[nodiscard]] std::uint64_t start() const noexcept { return segments_.front().timeline_start; }
    [[nodiscard]] std::uint64_t end() const noexcept { return segments_.back().timeline_end; }

    // The last segment starting at or before `position`, or the first segment
    // when none does.
    [[nodiscard]] const SourceTimeSegment& segment_for(std::uint64_t position) const noexcept;

private:
    explicit SourceTimeMap(std::vector<SourceTimeSegment> segments) : segments_(std::move(segments)) {}

    std::vector<SourceTimeSegment> segments_;
};

} // namespace daw::audio_graph
