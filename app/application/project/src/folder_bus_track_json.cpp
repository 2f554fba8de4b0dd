#include "korvanel/project/folder_bus_track.hpp"

namespace korvanel::project {

json::ReadResult<FolderBusTrack> read_json(json::Tag<FolderBusTrack>, const json::Value& value,
                                           const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct FolderBusTrack");
    FolderBusTrack folder;
    folder.id = r.required<std::string>("id");
    folder.name = r.required<std::string>("name");
    folder.color = r.required<std::string>("color");
    folder.parent_folder_id = r.optional<std::string>("parentFolderId");
    folder.collapsed = r.value_or("collapsed", false);
    folder.gain_db = r.value_or("gainDb", 0.0F);
    folder.pan = r.value_or("pan", 0.0F);
    folder.mute = r.value_or("mute", false);
    folder.solo = r.value_or("solo", false);
    folder.effects = r.value_or("effects", std::vector<TrackPlugin>{});
    folder.sends = r.value_or("sends", std::vector<SendAmount>{});
    return r.finish(std::move(folder));
}

void write_json(json::JsonWriter& writer, const FolderBusTrack& folder) {
    writer.begin_object();
    writer.field("id", folder.id);
    writer.field("name", folder.name);
    writer.field("color", folder.color);
    writer.field_if_present("parentFolderId", folder.parent_folder_id);
    writer.field("collapsed", folder.collapsed);
    writer.field("gainDb", folder.gain_db);
    writer.field("pan", folder.pan);
    writer.field("mute", folder.mute);
    writer.field("solo", folder.solo);
    writer.field_if_not_empty("effects", folder.effects);
    writer.field_if_not_empty("sends", folder.sends);
    writer.end_object();
}

} // namespace korvanel::project
