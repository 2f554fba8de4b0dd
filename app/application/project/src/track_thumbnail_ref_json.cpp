#include "korvanel/project/track_thumbnail_ref.hpp"

namespace korvanel::project {

json::ReadResult<TrackThumbnailRef> read_json(json::Tag<TrackThumbnailRef>, const json::Value& value,
                                              const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct TrackThumbnailRef");
    TrackThumbnailRef thumbnail;
    thumbnail.source = r.required<std::string>("source");
    thumbnail.filename = r.required<std::string>("filename");
    return r.finish(std::move(thumbnail));
}

void write_json(json::JsonWriter& writer, const TrackThumbnailRef& thumbnail) {
    writer.begin_object();
    writer.field("source", thumbnail.source);
    writer.field("filename", thumbnail.filename);
    writer.end_object();
}

} // namespace korvanel::project
