/*
 * Brings a project read from an older document up to the current format, in place.
 * Project::migrate runs the conversion steps in version order, each gated by the version the
 * document came with. The normalisers follow for every version, and the current version number is
 * stored last. A project newer than this build is refused before anything changes.
 */
#include "korvanel/project/project_migration.hpp"

#include "korvanel/project/default_project.hpp"
#include "korvanel/project/project.hpp"

#include "daw/core/gain_taper.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace korvanel::project {
namespace {

// Documents before version 2 kept the MIDI clips on their tracks; they move
// into one main arrangement with an entry per track.
void move_track_clips_into_main_arrangement(ProjectModel& model) {
    Arrangement main{.id = std::string(main_arrangement_id), .name = std::string(main_arrangement_name),
                     .kind = ArrangementKind::Main};
    main.clips_by_track.reserve(model.tracks.size());
    for (Track& track : model.tracks) {
        ArrangementClipsForTrack entry{.track_id = track_id(track)};
        // The exchange empties the track's own list, so each clip ends up in one place only.
        if (auto* midi = std::get_if<MidiTrack>(&track)) entry.midi_clips = std::exchange(midi->clips, {});
        main.clips_by_track.push_back(std::move(entry));
    }
    model.arrangements.clear();
    model.arrangements.push_back(std::move(main));
    model.active_arrangement_id = std::string(main_arrangement_id);
}

// Documents up to version 3 could leave bus ids empty and roles unset. An
// empty master id is filled in place, so the bus keeps its effects, sends and
// levels.
void repair_bus_identities(ProjectModel& model) {
    if (model.master_bus.id.empty()) model.master_bus.id = std::string(master_bus_id);
    if (!std::holds_alternative<MasterRole>(model.master_bus.role)) model.master_bus.role = MasterRole{};
    for (std::size_t i = 0; i < model.return_buses.size(); ++i) {
        BusTrack& bus = model.return_buses[i];
        if (bus.id.empty()) {
            // The position makes the id: with an empty id, the third bus, i = 2, becomes
            // "__return_2__". Buses that have ids count towards the position too.
            bus.id = "__return_";
            bus.id += std::to_string(i);
            bus.id += "__";
        }
        // A master role inside the return list stands for an unset one. Buses that already have
        // another role keep it.
        if (std::holds_alternative<MasterRole>(bus.role)) {
            // Positions past 255 saturate rather than wrap onto an earlier bus's index.
            const auto index = static_cast<std::uint8_t>(std::min<std::size_t>(i, std::numeric_limits<std::uint8_t>::max()));
            bus.role = ReturnRole{.return_index = index};
        }
    }
}

// Before version 5 gain automation stored linear amplitudes.
void convert_gain_automation_values(ProjectModel& model) {
    for (Arrangement& arrangement : model.arrangements) {
        for (ArrangementClipsForTrack& entry : arrangement.clips_by_track) {
            for (AutomationClip& clip : entry.automation_clips) {
                // Only gain values changed their scale, so automation of other targets is left
                // alone.
                if (clip.target.kind != "gain") continue;
                for (AutomationPoint& point : clip.points) {
                    point.value = daw::core::legacy_linear_amplitude_to_automation_value(point.value);
                }
            }
        }
    }
}

void normalize_audio_clip_warps(ProjectModel& model) {
    for (Arrangement& arrangement : model.arrangements) {
        for (ArrangementClipsForTrack& entry : arrangement.clips_by_track) {
            for (AudioClip& clip : entry.audio_clips) {
                if (clip.warp) clip.warp->normalize();
            }
        }
    }
}

} // namespace

// Takes 64 bits, wider than the version migrate passes, so larger numbers can be printed in full
// too.
std::string newer_format_version_message(std::uint64_t version) {
    std::string message = "This project was created with a newer version of korvanel (file format v";
    message += std::to_string(version);
    message += ", this build supports up to v";
    message += std::to_string(current_format_version);
    message += "). Please update korvanel to open it.";
    return message;
}

std::expected<void, std::string> Project::migrate() {
    std::uint32_t version = extras.format_version;
    // Tested before any step, so a refused project stays exactly as it was read.
    if (version > current_format_version) return std::unexpected(newer_format_version_message(version));
    if (version < 2) {
        if (model.arrangements.empty() || model.active_arrangement_id.empty()) {
            move_track_clips_into_main_arrangement(model);
        }
        version = 2;
    }
    // A version 3 document gets the bus repair and the gain conversion, a version 4 document only
    // the conversion, and a version 5 document neither.
    if (version <= 3) repair_bus_identities(model);
    // This must not run twice on the same data, since converted values would be taken for
    // amplitudes again. The version stored at the end prevents that.
    if (version < 5) {
        convert_gain_automation_values(model);
        version = 5;
    }
    model.normalize_tempo_maps();
    normalize_audio_clip_warps(model);
    model.normalize_audio_crossfades();
    // Comes after the bus repair, because outputs are matched by bus id: one stored for
    // "__return_0__" would be dropped while that bus still had an empty id.
    model.normalize_mixer_routing();
    // An existing id is kept, so a project keeps its identity from one load to the next.
    if (extras.id.empty()) extras.id = new_project_id();
    extras.format_version = current_format_version;
    return {};
}

} // namespace korvanel::project
