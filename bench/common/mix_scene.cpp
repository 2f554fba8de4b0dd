/*
 * Builds a project in memory from a scene description, and supplies a plug-in host with nothing to
 * offer. The buses come first, under fixed ids that the tracks then name in their sends and folder
 * assignment, so the id patterns must stay in step. Each track's audio is cut into equal
 * consecutive clips, with positions kept in beats on the timeline and in frames within the source
 * file.
 */
#include "mix_scene.hpp"

#include <algorithm>
#include <string>

namespace bench {

namespace project = korvanel::project;

project::Project mix_scene_project(const MixScene& scene) {
    project::Project p;
    p.model.bpm = static_cast<float>(scene.bpm);
    p.model.arrangements.push_back({.id = "arr", .name = "Main"});
    p.model.active_arrangement_id = "arr";
    for (int r = 0; r < 2; ++r) {
        project::BusTrack bus;
        bus.id = "return-" + std::to_string(r);
        bus.role = project::ReturnRole{static_cast<std::uint8_t>(r)};
        bus.gain_db = -3.0F;
        p.model.return_buses.push_back(bus);
    }
    for (int f = 0; f < 4; ++f) {
        project::FolderBusTrack folder;
        folder.id = "folder-" + std::to_string(f);
        folder.gain_db = -1.5F * static_cast<float>(f);
        // Folders 2 and 3 go inside folders 0 and 1, which are already in the list by then.
        if (f >= 2) folder.parent_folder_id = "folder-" + std::to_string(f - 2);
        p.model.folder_buses.push_back(folder);
    }
    const int tracks = static_cast<int>(scene.track_files.size());
    // 180 s at 120 bpm is 360 beats, so four clips get 90 beats each. `clips_per_track` must not
    // be zero, as it divides here and below.
    const double piece_beats = scene.clip_seconds * scene.bpm / 60.0 / scene.clips_per_track;
    // Integer division drops any remainder: 180 s at 48,000 Hz is 8,640,000 frames, or 2,160,000
    // for each of four clips.
    const auto piece_frames =
        static_cast<std::int64_t>(scene.clip_seconds * scene.file_rate) / scene.clips_per_track;
    for (int t = 0; t < tracks; ++t) {
        project::AudioTrack track;
        track.id = "track-" + std::to_string(t);
        for (int c = 0; c < scene.clips_per_track; ++c) {
            project::AudioClip clip;
            clip.id = "clip-" + std::to_string(t);
            if (scene.numbered_clip_ids) clip.id += "-" + std::to_string(c);
            clip.start_beat = piece_beats * c;
            clip.length_beats = piece_beats;
            clip.source_offset_samples = piece_frames * c;
            clip.audio_file = {"absolute", scene.track_files[static_cast<std::size_t>(t)].string(), std::nullopt};
            clip.fade_in_samples = scene.fade_frames;
            clip.fade_out_samples = scene.fade_frames;
            track.clips.push_back(clip);
        }
        // Steps from -3 dB down to -4.75 dB, then repeats every eight tracks.
        track.gain_db = -3.0F - 0.25F * static_cast<float>(t % 8);
        // Spreads the tracks evenly from -0.9 to 0.9. The max avoids dividing by zero for a single
        // track, which lands at -0.9.
        track.pan = -0.9F + 1.8F * static_cast<float>(t) / static_cast<float>(std::max(tracks - 1, 1));
        track.sends = {{"return-0", -12.0F, false}, {"return-1", -9.0F, true}};
        track.folder_bus_id = "folder-" + std::to_string(t % 4);
        p.model.tracks.push_back(track);
    }
    return p;
}

std::expected<std::vector<daw::plugin_api::PluginInfo>, daw::plugin_api::PluginError> NoPlugins::scan(
    std::span<const std::filesystem::path>, const daw::plugin_api::ScanProgress&) {
    return std::vector<daw::plugin_api::PluginInfo>{};
}

std::expected<std::unique_ptr<daw::plugin_api::PluginInstance>, daw::plugin_api::PluginError> NoPlugins::instantiate(
    const daw::plugin_api::PluginIdentifier& id) {
    return std::unexpected(daw::plugin_api::PluginError{daw::plugin_api::PluginErrorKind::NotFound, id.path});
}

} // namespace bench
