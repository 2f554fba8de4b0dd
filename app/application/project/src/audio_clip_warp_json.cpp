#include "korvanel/project/audio_clip_warp.hpp"

namespace korvanel::project {

json::ReadResult<AudioWarpMarker> read_json(json::Tag<AudioWarpMarker>, const json::Value& value,
                                            const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct AudioWarpMarker");
    AudioWarpMarker marker;
    marker.id = r.required<std::string>("id");
    marker.source_frame = r.required<std::uint64_t>("sourceFrame");
    marker.beat = r.required<double>("beat");
    return r.finish(std::move(marker));
}

void write_json(json::JsonWriter& writer, const AudioWarpMarker& marker) {
    writer.begin_object();
    writer.field("id", marker.id);
    writer.field("sourceFrame", marker.source_frame);
    writer.field("beat", marker.beat);
    writer.end_object();
}

json::ReadResult<AudioClipWarp> read_json(json::Tag<AudioClipWarp>, const json::Value& value,
                                          const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct AudioClipWarp");
    AudioClipWarp warp;
    warp.mode = r.value_or("mode", WarpMode::Off);
    warp.source_bpm = r.optional<double>("sourceBpm");
    warp.source_bpm_confidence = r.optional<double>("sourceBpmConfidence");
    warp.source_downbeat_frame = r.optional<std::uint64_t>("sourceDownbeatFrame");
    warp.markers = r.optional<std::vector<AudioWarpMarker>>("markers");
    warp.marker_beat_offset = r.optional<double>("markerBeatOffset");
    return r.finish(std::move(warp));
}

void write_json(json::JsonWriter& writer, const AudioClipWarp& warp) {
    writer.begin_object();
    writer.field("mode", warp.mode);
    writer.field_if_present("sourceBpm", warp.source_bpm);
    writer.field_if_present("sourceBpmConfidence", warp.source_bpm_confidence);
    writer.field_if_present("sourceDownbeatFrame", warp.source_downbeat_frame);
    writer.field_if_present("markers", warp.markers);
    writer.field_if_present("markerBeatOffset", warp.marker_beat_offset);
    writer.end_object();
}

json::ReadResult<AudioClipWarp> read_audio_clip_warp(const json::Value& value) {
    return json::read<AudioClipWarp>(value, {.mode = json::ReadMode::argument});
}

} // namespace korvanel::project
