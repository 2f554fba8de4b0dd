#pragma once
// Whether two tempo maps give the same time: equal points (NaN never equals)
// and equal cumulative seconds. Used where a changed tempo must settle the
// transport first or queue a new process timeline.

#include "daw/transport/tempo_map.hpp"

#include <algorithm>

namespace korvanel::playback::detail {

[[nodiscard]] inline bool same_tempo_map(const daw::transport::TempoMap& a, const daw::transport::TempoMap& b) {
    return std::ranges::equal(a.points(), b.points(),
                              [](const daw::transport::TempoPoint& x, const daw::transport::TempoPoint& y) {
                                  return x.beat == y.beat && x.bpm == y.bpm && x.curve == y.curve;
                              }) &&
           std::ranges::equal(a.point_seconds(), b.point_seconds());
}

} // namespace korvanel::playback::detail
