/*
 * Keeps track of which audio sources belong to which track, whether they come from clips or from
 * the track's input. Clips and inputs each have their own map, and a third one gathers the ids of
 * both per track; every change must update them together. Tracks that own effects are kept in a
 * separate set, which outlives the sources: taking away the last clip does not end the ownership.
 * There is no locking here, so the caller must serialise access.
 */
#include "korvanel/audio_engine/audio_source_registry.hpp"

#include "daw/engine/track_input_source_id.hpp"

namespace korvanel::audio_engine {

// A clip registered again is taken out first, so its old id leaves its old track, which may be
// another one than now. The track id is copied into the set and the map before it is moved into
// the entry.
void AudioSourceRegistry::register_clip(std::string clip_id, std::string track_id, AudioSourceId id) {
    (void)unregister_clip(clip_id);
    effect_owners_.insert(track_id);
    track_sources_[track_id].insert(id);
    clips_.insert_or_assign(std::move(clip_id), ClipSourceEntry{std::move(track_id), id});
}

std::optional<ClipSourceEntry> AudioSourceRegistry::unregister_clip(std::string_view clip_id) {
    const auto found = clips_.find(clip_id);
    if (found == clips_.end()) return std::nullopt;
    ClipSourceEntry entry = std::move(found->second);
    clips_.erase(found);
    // Goes by the track stored in the entry, since the caller names only the clip.
    remove_from_track(entry.track_id, entry.source_id);
    return entry;
}

void AudioSourceRegistry::register_track_input(std::string track_id, AudioSourceId id) {
    effect_owners_.insert(track_id);
    // An existing input is left untouched by this insertion, so its old id can still be read. With
    // 7 registered and 9 arriving, 7 leaves the track's set, the slot becomes 9 and 9 joins the
    // set; the same id again changes nothing.
    const auto [slot, inserted] = track_inputs_.try_emplace(track_id, id);
    SourceSet& sources = track_sources_[track_id];
    if (!inserted) {
        // The set may empty for a moment; the new id refills it at once.
        if (slot->second != id) sources.erase(slot->second);
        slot->second = id;
    }
    sources.insert(id);
}

std::optional<AudioSourceId> AudioSourceRegistry::unregister_track_input(std::string_view track_id) {
    const auto found = track_inputs_.find(track_id);
    if (found == track_inputs_.end()) return std::nullopt;
    const AudioSourceId id = found->second;
    track_inputs_.erase(found);
    remove_from_track(track_id, id);
    return id;
}

void AudioSourceRegistry::mark_track_effect_owner(std::string track_id) { effect_owners_.insert(std::move(track_id)); }

std::optional<AudioSourceId> AudioSourceRegistry::clip_source_id(std::string_view clip_id) const {
    const auto found = clips_.find(clip_id);
    if (found == clips_.end()) return std::nullopt;
    return found->second.source_id;
}

std::vector<AudioSourceId> AudioSourceRegistry::source_ids_for_track(std::string_view track_id) const {
    const auto found = track_sources_.find(track_id);
    if (found == track_sources_.end()) return {};
    // The ids come in the set's order, not in the order of registration.
    return {found->second.begin(), found->second.end()};
}

std::optional<AudioSourceId> AudioSourceRegistry::track_effect_owner(std::string_view track_id) const {
    if (!effect_owners_.contains(track_id)) return std::nullopt;
    // The id is computed from the track id, not looked up; the set only decides whether there is
    // an answer.
    return daw::engine::track_input_source_id(track_id);
}

// Forgets all sources of the old project and makes the given tracks the only effect owners, before
// any source of theirs is registered.
void AudioSourceRegistry::reset_project_runtime(std::vector<std::string> owners) {
    clips_.clear();
    track_sources_.clear();
    track_inputs_.clear();
    effect_owners_.clear();
    for (std::string& owner : owners) effect_owners_.insert(std::move(owner));
}

// Ends only the ownership; the track's sources stay registered.
void AudioSourceRegistry::remove_track_effect_owner(std::string_view track_id) {
    const auto found = effect_owners_.find(track_id);
    if (found != effect_owners_.end()) effect_owners_.erase(found);
}

void AudioSourceRegistry::remove_from_track(std::string_view track_id, AudioSourceId id) {
    const auto found = track_sources_.find(track_id);
    if (found == track_sources_.end()) return;
    found->second.erase(id);
    // An emptied set is removed, so a track without sources has no entry left behind. An unknown
    // track is simply ignored.
    if (found->second.empty()) track_sources_.erase(found);
}

} // namespace korvanel::audio_engine
