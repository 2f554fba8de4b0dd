/*
 * Reads and writes a controller lane of a track as JSON. A lane without a messageType reads as Cc,
 * and the label is written only when set.
 */
#include "korvanel/project/track_cc_lane.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto track_cc_lane_fields = json::fields<TrackCcLane>(
    "struct TrackCcLane", json::required("id", &TrackCcLane::id),
    json::defaulted("messageType", &TrackCcLane::message_type, MessageType::Cc),
    json::required("ccNumber", &TrackCcLane::cc_number), json::optional("label", &TrackCcLane::label, json::when_present));

} // namespace

DAW_JSON_RECORD(TrackCcLane, track_cc_lane_fields)

} // namespace korvanel::project
