#pragma once
// Which runtime audio sources the command layer has created: each audio
// clip's source and track, every source of a track (its clips and its input),
// each track's input source, and the tracks whose sources the mixer groups
// under one track-level owner. Invariant: every id in `clips` and
// `track_inputs` is in its track's `track_sources` set, and no removal leaves
// an empty set behind. A plain value; `AudioEngineState` guards it with its
// `sources` mutex.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "daw/core/source_id.hpp"
#include "daw/core/text_map.hpp"

namespace korvanel::audio_engine {

using daw::core::AudioSourceId;

struct ClipSourceEntry {
    std::string track_id;
    AudioSourceId source_id;
    friend bool operator==(const ClipSourceEntry&, const ClipSourceEntry&) = default;
};

// Text-keyed maps that look up by string_view without a copy.
using daw::core::TextHash;
using daw::core::TextMap;
using daw::core::TextSet;

class AudioSourceRegistry {
public:
    // A clip registered again (under any track) moves: its old entry goes first.
    void register_clip(std::string clip_id, std::string track_id, AudioSourceId id);
    std::optional<ClipSourceEntry> unregister_clip(std::string_view clip_id);
    // A second input of a track replaces the first in the track's set.
    void register_track_input(std::string track_id, AudioSourceId id);
    // Leaves the track's effect owner as it is.
    std::optional<AudioSourceId> unregister_track_input(std::string_view track_id);
    // A track may own its effect chain before it has any source.
    void mark_track_effect_owner(std::string track_id);

    [[nodiscard]] std::optional<AudioSourceId> clip_source_id(std::string_view clip_id) const;
    // In set order (no meaning); empty for an unknown track.
    [[nodiscard]] std::vector<AudioSourceId> source_ids_for_track(std::string_view track_id) const;
    // The track's owner id when the track owns its sources.
    [[nodiscard]] std::optional<AudioSourceId> track_effect_owner(std::string_view track_id) const;
    [[nodiscard]] const TextSet& effect_owners() const noexcept { return effect_owners_; }

    // Empties every table, then records `owners` as the effect owners.
    void reset_project_runtime(std::vector<std::string> owners);
    void remove_track_effect_owner(std::string_view track_id);

private:
    using SourceSet = std::unordered_set<AudioSourceId>;

    void remove_from_track(std::string_view track_id, AudioSourceId id);

    TextMap<ClipSourceEntry> clips_;
    TextMap<SourceSet> track_sources_;
    TextMap<AudioSourceId> track_inputs_;
    TextSet effect_owners_;
};

} // namespace korvanel::audio_engine
