/*
 * Brings warp settings into a consistent state: bad numbers are cleared, markers are made strictly
 * rising, and a mode whose data is missing falls back to a simpler one.
 */
#include "korvanel/project/audio_clip_warp.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace korvanel::project {
namespace {

constexpr double max_source_bpm = 999.0;

void keep_if(std::optional<double>& value, bool (*accept)(double)) {
    if (value && !accept(*value)) {
        value.reset();
    }
}

// Runs before the mode is decided, since dropping markers can leave too few. Markers with a bad
// beat go first and do not reserve their id.
std::vector<AudioWarpMarker> clean_markers(std::vector<AudioWarpMarker> markers) {
    std::erase_if(markers, [](const AudioWarpMarker& marker) {
        return marker.id.empty() || !std::isfinite(marker.beat) || marker.beat < 0.0;
    });
    // Stable, so of two markers on the same frame the one earlier in the list is kept.
    std::ranges::stable_sort(markers, {}, &AudioWarpMarker::source_frame);

    // An id stays "seen" even when its marker is dropped for its position, so a
    // later marker with the same id is dropped too.
    std::unordered_set<std::string> seen_ids;
    std::vector<AudioWarpMarker> result;
    result.reserve(markers.size());
    for (auto& marker : markers) {
        if (!seen_ids.insert(marker.id).second) {
            continue;
        }
        // Compares with the last kept marker: for rising frames with beats 0, 4, 2, 5 the 2 is
        // dropped and the 5 stays.
        if (!result.empty() &&
            (marker.source_frame <= result.back().source_frame || marker.beat <= result.back().beat)) {
            continue;
        }
        result.push_back(std::move(marker));
    }
    return result;
}

} // namespace

void AudioClipWarp::normalize() {
    keep_if(source_bpm, [](double bpm) { return std::isfinite(bpm) && bpm > 0.0 && bpm <= max_source_bpm; });
    keep_if(source_bpm_confidence,
            [](double confidence) { return std::isfinite(confidence) && confidence >= 0.0 && confidence <= 1.0; });
    keep_if(marker_beat_offset, [](double offset) { return std::isfinite(offset); });

    if (markers) {
        *markers = clean_markers(std::move(*markers));
    }
    // The order of the two checks matters, as one can lead to the next: Markers with one marker
    // and a source_bpm of 1200 (cleared above) becomes Follow, then Off.
    if (mode == WarpMode::Markers && (!markers || markers->size() < 2)) {
        mode = WarpMode::Follow;
    }
    if (mode == WarpMode::Follow && !source_bpm) {
        mode = WarpMode::Off;
    }
}

} // namespace korvanel::project
