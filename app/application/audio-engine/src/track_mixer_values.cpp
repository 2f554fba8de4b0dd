/*
 * Holds the mixer values of each track by id. Reading an unknown track gives defaults and stores
 * nothing, while for_track adds a default entry so that the caller can write into it.
 */
#include "korvanel/audio_engine/track_mixer_values.hpp"

#include <algorithm>

namespace korvanel::audio_engine {

TrackMixerValues TrackMixerValueTable::of(std::string_view track_id) const {
    const auto it = tracks_.find(track_id);
    return it == tracks_.end() ? TrackMixerValues{} : it->second;
}

TrackMixerValues& TrackMixerValueTable::for_track(std::string_view track_id) {
    if (const auto it = tracks_.find(track_id); it != tracks_.end()) return it->second;
    return tracks_.emplace(std::string(track_id), TrackMixerValues{}).first->second;
}

void TrackMixerValueTable::retain_tracks(std::span<const std::string> track_ids) {
    // Each entry not in the list is dropped, so an empty list clears the table.
    std::erase_if(tracks_, [&](const auto& entry) { return std::ranges::find(track_ids, entry.first) == track_ids.end(); });
}

} // namespace korvanel::audio_engine
