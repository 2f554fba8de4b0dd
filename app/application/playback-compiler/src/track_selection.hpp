#pragma once
// Which tracks and automation clips of a project play: the active arrangement,
// the mute and solo rule, a MIDI track's output route, and the "midiCc"
// automation clips of each track. Shared by the note, sequencer and automation
// compiles so that all of them select alike.

#include "korvanel/project/project.hpp"

#include "daw/core/plugin_slot_kind.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvanel::playback::detail {

// The first arrangement whose id is the active one; null when there is none.
[[nodiscard]] const project::Arrangement* active_arrangement(const project::ProjectModel& model) noexcept;

// Whether any track of any kind is soloed.
[[nodiscard]] bool any_track_soloed(std::span<const project::Track> tracks) noexcept;

[[nodiscard]] constexpr bool track_plays(bool mute, bool solo, bool solo_active) noexcept {
    return !mute && (solo || !solo_active);
}

struct MidiOutRoute {
    std::optional<std::string> port; // none: every output port
    std::uint8_t channel = 0;        // 0 ... 15
};

// None when the track plays nothing (muted, silenced by a solo, output "__off__").
[[nodiscard]] std::optional<MidiOutRoute> midi_out_route(const project::MidiTrack& track, bool solo_active);

// A plug-in slot of an instrument track and how the engine addresses it.
struct FoundPluginSlot {
    const project::TrackPlugin* slot = nullptr;
    daw::core::PluginSlotKind kind;
};

// The instrument slot with that instance id, else the first MIDI processor,
// else the first effect (slot positions above 255 are 255).
[[nodiscard]] std::optional<FoundPluginSlot> find_plugin_slot(const project::InstrumentTrack& track,
                                                              std::string_view instance_id);

// The "midiCc" automation clips with at least one point of each track entry of
// the active arrangement, by track id, in entry and clip order. Holds pointers
// into the project, which must outlive it.
class MidiCcClipIndex {
public:
    explicit MidiCcClipIndex(const project::ProjectModel& model);
    [[nodiscard]] std::span<const project::AutomationClip* const> for_track(std::string_view track_id) const;

private:
    std::unordered_map<std::string_view, std::vector<const project::AutomationClip*>> clips_;
};

} // namespace korvanel::playback::detail
