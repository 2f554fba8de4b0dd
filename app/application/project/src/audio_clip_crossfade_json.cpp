/*
 * Maps a crossfade between two clips, named by their ids, to JSON.
 */
#include "korvanel/project/audio_clip_crossfade.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

// The ids are not looked up here, and a crossfade without "curve" reads as FadeCurve::Linear.
constexpr auto crossfade_fields = json::fields<AudioClipCrossfade>(
    "struct AudioClipCrossfade", json::required("id", &AudioClipCrossfade::id),
    json::required("leftClipId", &AudioClipCrossfade::left_clip_id),
    json::required("rightClipId", &AudioClipCrossfade::right_clip_id),
    json::required("lengthBeats", &AudioClipCrossfade::length_beats),
    json::defaulted("curve", &AudioClipCrossfade::curve, FadeCurve::Linear));

} // namespace

DAW_JSON_RECORD(AudioClipCrossfade, crossfade_fields)

} // namespace korvanel::project
