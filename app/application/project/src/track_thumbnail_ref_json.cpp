/*
 * Gives TrackThumbnailRef its JSON form by registering a table of two required string-keyed
 * members, source first and filename second.
 */
#include "korvanel/project/track_thumbnail_ref.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto thumbnail_fields = json::fields<TrackThumbnailRef>(
    "struct TrackThumbnailRef", json::required("source", &TrackThumbnailRef::source),
    json::required("filename", &TrackThumbnailRef::filename));

} // namespace

DAW_JSON_RECORD(TrackThumbnailRef, thumbnail_fields)

} // namespace korvanel::project
