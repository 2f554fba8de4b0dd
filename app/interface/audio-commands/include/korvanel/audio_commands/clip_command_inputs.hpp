#pragma once
// The argument "input" of "register_audio_clip", "update_audio_clip_shape"
// and "update_audio_clip_placement" as the user interface sends it, and their
// readers: object or array form (values in the order of the keys below), a
// missing or null key absent, unknown keys skipped, the first problem ending
// the read with the toolkit's text. Plain values, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/json_read.hpp"
#include "daw/engine/track_send_states.hpp"
#include "daw/transport/tempo_map.hpp"
#include "korvanel/project/audio_clip.hpp"

namespace korvanel::audio_commands {

namespace json = daw::core::json;

// Where a clip sits: "startBeat", "lengthBeats", with "bpm" the fallback
// tempo of "tempoMap".
struct ClipTimelineArguments {
    double start_beat = 0.0;
    double length_beats = 0.0;
    float bpm = 0.0f;
    std::vector<daw::transport::TempoPoint> tempo_map;
};

// Fades in frames and crossfades in beats, each with its curve.
struct ClipFadeArguments {
    std::optional<std::uint32_t> fade_in_samples{};
    std::optional<std::uint32_t> fade_out_samples{};
    std::optional<project::FadeCurve> fade_in_curve{};
    std::optional<project::FadeCurve> fade_out_curve{};
    std::optional<double> crossfade_in_beats{};
    std::optional<double> crossfade_out_beats{};
    std::optional<project::FadeCurve> crossfade_in_curve{};
    std::optional<project::FadeCurve> crossfade_out_curve{};
};

// Keys: clipId, trackId, audioFile, startBeat, lengthBeats,
// sourceOffsetSamples, gainDb, fadeInSamples, fadeOutSamples, fadeInCurve,
// fadeOutCurve, gainEnvelope, trackGainDb, trackPan, trackMute, trackSolo,
// trackSends, folderIndex, bpm, tempoMap, projectPath, warp,
// crossfadeInBeats, crossfadeOutBeats, crossfadeInCurve, crossfadeOutCurve.
struct RegisterAudioClipInput {
    std::string clip_id;
    std::string track_id;
    project::AudioFileRef audio_file;
    ClipTimelineArguments timeline;
    std::int64_t source_offset_samples = 0;
    float gain_db = 0.0f;
    ClipFadeArguments fades;
    std::optional<std::vector<project::AudioClipGainPoint>> gain_envelope;
    float track_gain_db = 0.0f;
    float track_pan = 0.0f;
    bool track_mute = false;
    bool track_solo = false;
    std::vector<daw::engine::TrackSendInput> track_sends; // {returnIndex, gainDb, postFader}
    std::optional<std::uint8_t> folder_index;
    std::optional<std::string> project_path;
    std::optional<project::AudioClipWarp> warp;
};

// Keys: clipId, gainDb, fadeInSamples, fadeOutSamples, fadeInCurve,
// fadeOutCurve, gainEnvelope, crossfadeInBeats, crossfadeOutBeats,
// crossfadeInCurve, crossfadeOutCurve, startBeat, lengthBeats, bpm, tempoMap.
struct UpdateAudioClipShapeInput {
    std::string clip_id;
    float gain_db = 0.0f;
    ClipFadeArguments fades;
    std::optional<std::vector<project::AudioClipGainPoint>> gain_envelope;
    ClipTimelineArguments timeline;
};

// Keys: clipId, startBeat, lengthBeats, sourceOffsetSamples, bpm, tempoMap.
struct UpdateAudioClipPlacementInput {
    std::string clip_id;
    ClipTimelineArguments timeline;
    std::int64_t source_offset_samples = 0;
};

json::ReadResult<RegisterAudioClipInput> read_json(json::Tag<RegisterAudioClipInput>, const json::Value& value,
                                                   const json::ReadContext& context);
json::ReadResult<UpdateAudioClipShapeInput> read_json(json::Tag<UpdateAudioClipShapeInput>, const json::Value& value,
                                                      const json::ReadContext& context);
json::ReadResult<UpdateAudioClipPlacementInput> read_json(json::Tag<UpdateAudioClipPlacementInput>,
                                                          const json::Value& value, const json::ReadContext& context);

} // namespace korvanel::audio_commands
