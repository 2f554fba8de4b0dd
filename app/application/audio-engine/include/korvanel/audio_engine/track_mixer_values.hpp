#pragma once
// The strip values the track mixer commands last set live for each track
// (gain, pan, mute, solo, sends, folder bus), so that a source that joins the
// track later (a clip registered after the command, or registered again)
// starts with them instead of the values its registration carried. A value no
// command has set stays absent and the registration's applies. A plain value;
// `AudioEngineState` guards it with its own mutex, held across each command's
// sends so a registration and a command never interleave.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daw/audio_graph/render_plan.hpp"
#include "daw/core/text_map.hpp"

namespace korvanel::audio_engine {

struct TrackMixerValues {
    std::optional<float> gain_db;
    std::optional<float> pan;
    std::optional<bool> mute;
    std::optional<bool> solo;
    std::optional<std::vector<daw::audio_graph::RenderSend>> sends;
    // Present once set: the folder bus, or none.
    std::optional<std::optional<std::uint8_t>> folder;
};

class TrackMixerValueTable {
public:
    // The values of the track; all absent for a track no command has set.
    [[nodiscard]] TrackMixerValues of(std::string_view track_id) const;
    TrackMixerValues& for_track(std::string_view track_id);
    // Forgets every track not in `track_ids` (a project whose tracks went).
    void retain_tracks(std::span<const std::string> track_ids);
    void clear() { tracks_.clear(); }

private:
    daw::core::TextMap<TrackMixerValues> tracks_;
};

} // namespace korvanel::audio_engine
