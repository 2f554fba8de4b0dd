#include "korvanel/project/audio_clip.hpp"

namespace korvanel::project {

json::ReadResult<AudioClipGainPoint> read_json(json::Tag<AudioClipGainPoint>, const json::Value& value,
                                               const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct AudioClipGainPoint");
    AudioClipGainPoint point;
    point.beat = r.required<double>("beat");
    point.gain_db = r.required<float>("gainDb");
    return r.finish(std::move(point));
}

void write_json(json::JsonWriter& writer, const AudioClipGainPoint& point) {
    writer.begin_object();
    writer.field("beat", point.beat);
    writer.field("gainDb", point.gain_db);
    writer.end_object();
}

json::ReadResult<AudioClip> read_json(json::Tag<AudioClip>, const json::Value& value,
                                      const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct AudioClip");
    AudioClip clip;
    clip.id = r.required<std::string>("id");
    clip.start_beat = r.required<double>("startBeat");
    clip.length_beats = r.required<double>("lengthBeats");
    clip.audio_file = r.required<AudioFileRef>("audioFile");
    clip.source_offset_samples = r.value_or<std::int64_t>("sourceOffsetSamples", 0);
    clip.gain_db = r.value_or("gainDb", 0.0F);
    clip.fade_in_samples = r.optional<std::uint32_t>("fadeInSamples");
    clip.fade_out_samples = r.optional<std::uint32_t>("fadeOutSamples");
    clip.fade_in_curve = r.optional<FadeCurve>("fadeInCurve");
    clip.fade_out_curve = r.optional<FadeCurve>("fadeOutCurve");
    clip.gain_envelope = r.optional<std::vector<AudioClipGainPoint>>("gainEnvelope");
    clip.warp = r.optional<AudioClipWarp>("warp");
    clip.name = r.optional<std::string>("name");
    return r.finish(std::move(clip));
}

void write_json(json::JsonWriter& writer, const AudioClip& clip) {
    writer.begin_object();
    writer.field("id", clip.id);
    writer.field("startBeat", clip.start_beat);
    writer.field("lengthBeats", clip.length_beats);
    writer.field("audioFile", clip.audio_file);
    writer.field("sourceOffsetSamples", clip.source_offset_samples);
    writer.field("gainDb", clip.gain_db);
    writer.field_if_present("fadeInSamples", clip.fade_in_samples);
    writer.field_if_present("fadeOutSamples", clip.fade_out_samples);
    writer.field_if_present("fadeInCurve", clip.fade_in_curve);
    writer.field_if_present("fadeOutCurve", clip.fade_out_curve);
    writer.field_if_present("gainEnvelope", clip.gain_envelope);
    writer.field_if_present("warp", clip.warp);
    writer.field_if_present("name", clip.name);
    writer.end_object();
}

namespace {
constexpr json::ReadContext argument{.mode = json::ReadMode::argument};
} // namespace

json::ReadResult<AudioClipGainPoint> read_audio_clip_gain_point_value(const json::Value& value) {
    return json::read<AudioClipGainPoint>(value, argument);
}

json::ReadResult<std::vector<AudioClipGainPoint>> read_audio_clip_gain_point_value_list(const json::Value& value) {
    return json::read<std::vector<AudioClipGainPoint>>(value, argument);
}

json::ReadResult<std::optional<FadeCurve>> read_optional_fade_curve(const json::Value& value) {
    return json::read<std::optional<FadeCurve>>(value, argument);
}

} // namespace korvanel::project
