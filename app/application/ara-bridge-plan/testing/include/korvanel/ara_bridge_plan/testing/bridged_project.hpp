#pragma once
// A project with one ARA binding that compiles to a plan, and the parts to
// build others from: the instrument track "inst", the bridge audio track
// "bridge" whose one effect "fx" is the ARA plug-in class, the clip "clip" of
// a project file on it in the arrangement "main", and the binding "b".

#include "korvanel/project/project.hpp"

#include "daw/plugin_api/plugin_identifier.hpp"

#include <string>
#include <utility>
#include <vector>

namespace korvanel::ara_bridge_plan::testing {

namespace project = korvanel::project;
using daw::plugin_api::PluginIdentifier;

inline const PluginIdentifier kAraClass =
    PluginIdentifier::vst3("/usr/lib/vst3/AraFx.vst3", "00112233445566778899AABBCCDDEEFF");

inline project::TrackPlugin effect(std::string id, PluginIdentifier identifier = kAraClass) {
    project::TrackPlugin plugin;
    plugin.id = std::move(id);
    plugin.identifier = std::move(identifier);
    return plugin;
}

inline project::AudioTrack audio_track(std::string id, std::vector<project::TrackPlugin> effects) {
    project::AudioTrack track;
    track.id = std::move(id);
    track.effects = std::move(effects);
    return track;
}

inline project::InstrumentTrack instrument_track(std::string id) {
    project::InstrumentTrack track;
    track.id = std::move(id);
    return track;
}

inline project::AudioClip clip(std::string id, std::string source = "project", std::string path = "audio/ara-bridge/b.wav") {
    project::AudioClip audio;
    audio.id = std::move(id);
    audio.audio_file = {std::move(source), std::move(path), std::nullopt};
    return audio;
}

inline project::AraExtensionBinding binding(std::string id, std::string bridge_track = "bridge", std::string clip_id = "clip") {
    project::AraExtensionBinding ara;
    ara.id = std::move(id);
    ara.plugin_identifier = kAraClass;
    ara.instrument_track_id = "inst";
    ara.bridge_audio_track_id = std::move(bridge_track);
    ara.audio_clip_id = std::move(clip_id);
    return ara;
}

// Instrument "inst", bridge "bridge" with the one effect "fx" and the clip
// "clip" of a project file, and the binding "b" over them.
inline project::Project bridged_project() {
    project::Project p;
    p.model.name = "Song";
    p.model.tracks = {instrument_track("inst"), audio_track("bridge", {effect("fx")})};
    project::Arrangement main;
    main.id = "main";
    main.clips_by_track = {{.track_id = "bridge", .audio_clips = {clip("clip")}}};
    p.model.arrangements = {main};
    p.extras.ara_extension_bindings = {binding("b")};
    return p;
}

} // namespace korvanel::ara_bridge_plan::testing
