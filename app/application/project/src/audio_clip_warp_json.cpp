/*
 * Maps a clip's warp settings and warp markers to JSON. Values are taken as they come: range
 * checks, marker order and the fallback between modes belong to AudioClipWarp::normalize, which is
 * not called here.
 */
#include "korvanel/project/audio_clip_warp.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto marker_fields = json::fields<AudioWarpMarker>(
    "struct AudioWarpMarker", json::required("id", &AudioWarpMarker::id),
    json::required("sourceFrame", &AudioWarpMarker::source_frame), json::required("beat", &AudioWarpMarker::beat));

// No member is required, so an empty object is a valid warp with mode Off. `markers` is optional
// as well as a list, which keeps an absent list apart from an empty one.
constexpr auto warp_fields = json::fields<AudioClipWarp>(
    "struct AudioClipWarp", json::defaulted("mode", &AudioClipWarp::mode, WarpMode::Off),
    json::optional("sourceBpm", &AudioClipWarp::source_bpm, json::when_present),
    json::optional("sourceBpmConfidence", &AudioClipWarp::source_bpm_confidence, json::when_present),
    json::optional("sourceDownbeatFrame", &AudioClipWarp::source_downbeat_frame, json::when_present),
    json::optional("markers", &AudioClipWarp::markers, json::when_present),
    json::optional("markerBeatOffset", &AudioClipWarp::marker_beat_offset, json::when_present));

} // namespace

DAW_JSON_RECORD(AudioWarpMarker, marker_fields)
DAW_JSON_RECORD(AudioClipWarp, warp_fields)

json::ReadResult<AudioClipWarp> read_audio_clip_warp(const json::Value& value) {
    return json::read<AudioClipWarp>(value, {.mode = json::ReadMode::argument});
}

} // namespace korvanel::project
