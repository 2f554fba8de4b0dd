/*
 * Builds the project a user starts from: three tracks, one main arrangement, default mixer routing
 * and a master bus. The model part is the same on each call, while the project around it gets a
 * new id and the current format version.
 */
#include "korvanel/project/default_project.hpp"

#include "korvanel/project/project.hpp"
#include "korvanel/project/project_migration.hpp"

#include "daw/core/uuid_v4.hpp"

#include <utility>

namespace korvanel::project {

MidiTrack default_midi_track(std::string id, std::string name, std::string color, std::uint8_t midi_channel) {
    return MidiTrack{.id = std::move(id), .name = std::move(name), .color = std::move(color), .midi_channel = midi_channel};
}

std::string new_project_id() { return daw::core::new_uuid_v4(); }

ProjectModel ProjectModel::new_default() {
    ProjectModel model;
    model.name = "Untitled";
    model.bpm = 120.0F;
    model.length_bars = 32;
    model.time_signature = TimeSignature{.numerator = 4, .denominator = 4};
    // Both maps open with a point at the very start that repeats the plain tempo and time
    // signature set above, so a change to one default must be made in both places.
    model.tempo_map = {TempoPoint{.beat = 0.0, .bpm = 120.0, .curve = daw::transport::TempoCurve::Step}};
    model.time_signature_map = {TimeSignaturePoint{.bar = 0, .numerator = 4, .denominator = 4}};
    model.tracks.emplace_back(default_midi_track("track-1", "Track 1", "#4f8cff", 0));
    model.tracks.emplace_back(default_midi_track("track-2", "Track 2", "#ff7a59", 1));
    model.tracks.emplace_back(InstrumentTrack{.id = "track-3", .name = "Instrument", .color = "#7ad17a"});

    Arrangement main{.id = std::string(main_arrangement_id), .name = std::string(main_arrangement_name),
                     .kind = ArrangementKind::Main};
    // The main arrangement gets one empty clip entry for each track, so this loop has to run after
    // the last track is added.
    for (const Track& track : model.tracks) {
        main.clips_by_track.push_back({.track_id = track_id(track)});
    }
    model.arrangements.push_back(std::move(main));
    // The id is taken from the constant because main has been moved from by now.
    model.active_arrangement_id = std::string(main_arrangement_id);
    model.mixer_routing = ProjectMixerRouting::default_routing();
    model.master_bus = BusTrack::default_master();
    return model;
}

Project Project::new_default() {
    Project project;
    project.extras.id = new_project_id();
    project.extras.format_version = current_format_version;
    project.model = ProjectModel::new_default();
    return project;
}

} // namespace korvanel::project
