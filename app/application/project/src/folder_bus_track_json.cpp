/*
 * Maps a folder bus track to and from JSON through one constexpr table, which pairs each key with
 * a struct member and which DAW_JSON_RECORD then ties to the type.
 */
#include "korvanel/project/folder_bus_track.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

// Only id, name and color are required, so a document may leave out the remaining keys. The
// strings are the stored format and must not follow a member rename.
constexpr auto folder_fields = json::fields<FolderBusTrack>(
    "struct FolderBusTrack", json::required("id", &FolderBusTrack::id), json::required("name", &FolderBusTrack::name),
    json::required("color", &FolderBusTrack::color),
    json::optional("parentFolderId", &FolderBusTrack::parent_folder_id, json::when_present),
    json::defaulted("collapsed", &FolderBusTrack::collapsed), json::defaulted("gainDb", &FolderBusTrack::gain_db),
    json::defaulted("pan", &FolderBusTrack::pan), json::defaulted("mute", &FolderBusTrack::mute),
    json::defaulted("solo", &FolderBusTrack::solo),
    json::defaulted("effects", &FolderBusTrack::effects, json::when_present),
    json::defaulted("sends", &FolderBusTrack::sends, json::when_present));

} // namespace

DAW_JSON_RECORD(FolderBusTrack, folder_fields)

} // namespace korvanel::project
