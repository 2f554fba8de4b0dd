/*
 * Maps audio clips and the points of their gain envelope to JSON. The same tables also serve three
 * readers for single values that arrive on their own, outside a clip; these pass a context in
 * argument mode instead of taking one from the caller.
 */
#include "korvanel/project/audio_clip.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {

namespace {

constexpr auto gain_point_fields = json::fields<AudioClipGainPoint>(
    "struct AudioClipGainPoint", json::required("beat", &AudioClipGainPoint::beat),
    json::required("gainDb", &AudioClipGainPoint::gain_db));

// Identity, position, length and file are required. The optional members keep "not given" apart
// from a value, so a fade of 0 samples differs from no fade.
constexpr auto audio_clip_fields = json::fields<AudioClip>(
    "struct AudioClip", json::required("id", &AudioClip::id), json::required("startBeat", &AudioClip::start_beat),
    json::required("lengthBeats", &AudioClip::length_beats), json::required("audioFile", &AudioClip::audio_file),
    json::defaulted("sourceOffsetSamples", &AudioClip::source_offset_samples),
    json::defaulted("gainDb", &AudioClip::gain_db),
    json::optional("fadeInSamples", &AudioClip::fade_in_samples, json::when_present),
    json::optional("fadeOutSamples", &AudioClip::fade_out_samples, json::when_present),
    json::optional("fadeInCurve", &AudioClip::fade_in_curve, json::when_present),
    json::optional("fadeOutCurve", &AudioClip::fade_out_curve, json::when_present),
    json::optional("gainEnvelope", &AudioClip::gain_envelope, json::when_present),
    json::optional("warp", &AudioClip::warp, json::when_present),
    json::optional("name", &AudioClip::name, json::when_present));

// Shared by the three readers below, so that they all read in the same mode.
constexpr json::ReadContext argument{.mode = json::ReadMode::argument};

} // namespace

DAW_JSON_RECORD(AudioClipGainPoint, gain_point_fields)
DAW_JSON_RECORD(AudioClip, audio_clip_fields)

json::ReadResult<AudioClipGainPoint> read_audio_clip_gain_point_value(const json::Value& value) {
    return json::read<AudioClipGainPoint>(value, argument);
}

json::ReadResult<std::vector<AudioClipGainPoint>> read_audio_clip_gain_point_value_list(const json::Value& value) {
    return json::read<std::vector<AudioClipGainPoint>>(value, argument);
}

// Two layers of result: the outer one carries a read error, the inner optional says that no curve
// was given.
json::ReadResult<std::optional<FadeCurve>> read_optional_fade_curve(const json::Value& value) {
    return json::read<std::optional<FadeCurve>>(value, argument);
}

} // namespace korvanel::project
