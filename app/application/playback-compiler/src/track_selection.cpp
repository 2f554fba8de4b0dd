/*
 * Decides what plays and where it goes. The active arrangement is looked up by id, mute and solo
 * are combined with a project-wide solo flag that callers compute once and pass in, and a MIDI
 * track's output setting becomes a port and channel. Plug-in slots and automation clips are
 * returned as pointers into the project, so the project must stay alive and unmoved while they are
 * used.
 */
#include "track_selection.hpp"

#include <algorithm>
#include <variant>

namespace korvanel::playback::detail {

const project::Arrangement* active_arrangement(const project::ProjectModel& model) noexcept {
    // The first match only: a duplicated id must not merge two arrangements.
    for (const project::Arrangement& arrangement : model.arrangements) {
        if (arrangement.id == model.active_arrangement_id) return &arrangement;
    }
    return nullptr;
}

bool any_track_soloed(std::span<const project::Track> tracks) noexcept {
    return std::any_of(tracks.begin(), tracks.end(), [](const project::Track& track) {
        // The visitor reads `solo` from each alternative, so a new track kind without that field
        // does not compile.
        return std::visit([](const auto& t) { return t.solo; }, track);
    });
}

std::optional<MidiOutRoute> midi_out_route(const project::MidiTrack& track, bool solo_active) {
    if (!track_plays(track.mute, track.solo, solo_active)) return std::nullopt;
    MidiOutRoute route;
    // Keeps the low four bits: channel 15 stays 15, and 16 wraps to 0.
    route.channel = static_cast<std::uint8_t>(track.midi_channel & 0x0F);
    // An empty output name counts like an absent one and leaves the port unset.
    if (track.midi_output && !track.midi_output->empty()) {
        if (*track.midi_output == project::midi_output_off) return std::nullopt;
        route.port = *track.midi_output;
    }
    return route;
}

std::optional<FoundPluginSlot> find_plugin_slot(const project::InstrumentTrack& track, std::string_view instance_id) {
    if (track.instrument && track.instrument->id == instance_id) {
        return FoundPluginSlot{&*track.instrument, daw::core::PluginSlotKind::instrument()};
    }
    const auto find = [&](const std::vector<project::TrackPlugin>& slots) -> std::optional<std::size_t> {
        const auto it = std::find_if(slots.begin(), slots.end(),
                                     [&](const project::TrackPlugin& slot) { return slot.id == instance_id; });
        if (it == slots.end()) return std::nullopt;
        return static_cast<std::size_t>(it - slots.begin());
    };
    const auto index_byte = [](std::size_t index) {
        // Keeps the position within a byte: slot 300 is addressed as 255, though the returned
        // pointer still names slot 300.
        return static_cast<std::uint8_t>(std::min<std::size_t>(index, 255));
    };
    if (const auto index = find(track.midi_processors)) {
        return FoundPluginSlot{&track.midi_processors[*index],
                               daw::core::PluginSlotKind::midi_processor(index_byte(*index))};
    }
    if (const auto index = find(track.effects)) {
        return FoundPluginSlot{&track.effects[*index], daw::core::PluginSlotKind::effect(index_byte(*index))};
    }
    return std::nullopt;
}

// The map's keys are views of the entries' track ids, so changing those strings breaks lookups
// just as moving the clips breaks the pointers. Entries sharing a track id add to one list.
MidiCcClipIndex::MidiCcClipIndex(const project::ProjectModel& model) {
    const project::Arrangement* arrangement = active_arrangement(model);
    if (arrangement == nullptr) return;
    for (const project::ArrangementClipsForTrack& entry : arrangement->clips_by_track) {
        for (const project::AutomationClip& clip : entry.automation_clips) {
            // A clip without points neither plays nor shadows lane controllers.
            if (clip.target.kind == "midiCc" && !clip.points.empty()) clips_[entry.track_id].push_back(&clip);
        }
    }
}

// An unknown track gives an empty span; otherwise the span refers to the index's own storage.
std::span<const project::AutomationClip* const> MidiCcClipIndex::for_track(std::string_view track_id) const {
    const auto it = clips_.find(track_id);
    if (it == clips_.end()) return {};
    return it->second;
}

} // namespace korvanel::playback::detail
