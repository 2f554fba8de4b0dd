/*
 * Accepts a list of segments only if it forms one unbroken run of timeline ranges, then finds the
 * segment for a timeline position. The binary search relies on what creation has checked: at least
 * one segment, in ascending order, without gaps or overlaps.
 */
#include "daw/audio_graph/source_time_map.hpp"

#include <algorithm>
#include <cmath>

namespace daw::audio_graph {

std::expected<SourceTimeMap, SourceTimeMapError> SourceTimeMap::create(std::vector<SourceTimeSegment> segments) {
    if (segments.empty()) return std::unexpected(SourceTimeMapError::Empty);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const SourceTimeSegment& s = segments[i];
        if (s.timeline_start >= s.timeline_end) return std::unexpected(SourceTimeMapError::EmptySegment);
        if (!std::isfinite(s.source_start) || !std::isfinite(s.rate) || !(s.rate > 0.0)) {
            return std::unexpected(SourceTimeMapError::InvalidSourceMapping);
        }
        if (i > 0 && s.timeline_start != segments[i - 1].timeline_end) {
            return std::unexpected(SourceTimeMapError::NotContiguous);
        }
    }
    return SourceTimeMap(std::move(segments));
}

const SourceTimeSegment& SourceTimeMap::segment_for(std::uint64_t position) const noexcept {
    // Finds the first segment starting after the position and steps back one: with 0..10 and
    // 10..20, position 10 gives the second.
    const auto after = std::upper_bound(segments_.begin(), segments_.end(), position,
                                        [](std::uint64_t p, const SourceTimeSegment& s) { return p < s.timeline_start; });
    // Positions outside the map get the nearest end segment, not an error.
    return after == segments_.begin() ? segments_.front() : *(after - 1);
}

} // namespace daw::audio_graph
