#include "korvanel/project/audio_clip_crossfade.hpp"

namespace korvanel::project {

json::ReadResult<AudioClipCrossfade> read_json(json::Tag<AudioClipCrossfade>, const json::Value& value,
                                               const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct AudioClipCrossfade");
    AudioClipCrossfade crossfade;
    crossfade.id = r.required<std::string>("id");
    crossfade.left_clip_id = r.required<std::string>("leftClipId");
    crossfade.right_clip_id = r.required<std::string>("rightClipId");
    crossfade.length_beats = r.required<double>("lengthBeats");
    crossfade.curve = r.value_or("curve", FadeCurve::Linear);
    return r.finish(std::move(crossfade));
}

void write_json(json::JsonWriter& writer, const AudioClipCrossfade& crossfade) {
    writer.begin_object();
    writer.field("id", crossfade.id);
    writer.field("leftClipId", crossfade.left_clip_id);
    writer.field("rightClipId", crossfade.right_clip_id);
    writer.field("lengthBeats", crossfade.length_beats);
    writer.field("curve", crossfade.curve);
    writer.end_object();
}

} // namespace korvanel::project
