#include "korvanel/project/audio_file_ref.hpp"

namespace korvanel::project {

json::ReadResult<AudioFileRef> read_json(json::Tag<AudioFileRef>, const json::Value& value,
                                         const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct AudioFileRef");
    AudioFileRef ref;
    ref.source = r.required<std::string>("source");
    ref.path = r.required<std::string>("path");
    ref.hash = r.optional<std::string>("hash");
    return r.finish(std::move(ref));
}

void write_json(json::JsonWriter& writer, const AudioFileRef& ref) {
    writer.begin_object();
    writer.field("source", ref.source);
    writer.field("path", ref.path);
    writer.field_if_present("hash", ref.hash);
    writer.end_object();
}

json::ReadResult<AudioFileRef> read_audio_file_ref_value(const json::Value& value) {
    return json::read<AudioFileRef>(value, {.mode = json::ReadMode::argument});
}

} // namespace korvanel::project
