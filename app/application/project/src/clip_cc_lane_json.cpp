/*
 * Describes the JSON form of a clip's controller lane and its events, with a fallback for the keys
 * that may be missing.
 */
#include "korvanel/project/clip_cc_lane.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

// An event without a curve is taken as Linear; id, beat and value have no fallback.
constexpr auto event_fields = json::fields<MidiCcEvent>(
    "struct MidiCcEvent", json::required("id", &MidiCcEvent::id), json::required("beat", &MidiCcEvent::beat),
    json::required("value", &MidiCcEvent::value),
    json::defaulted("curve", &MidiCcEvent::curve, CcCurveKind::Linear, json::when_present));

// A lane without messageType counts as Cc, but it must still give its ccNumber and its events,
// even if that list is empty.
constexpr auto clip_cc_lane_fields = json::fields<ClipCcLane>(
    "struct ClipCcLane", json::required("id", &ClipCcLane::id),
    json::defaulted("messageType", &ClipCcLane::message_type, MessageType::Cc),
    json::required("ccNumber", &ClipCcLane::cc_number), json::required("events", &ClipCcLane::events),
    json::optional("label", &ClipCcLane::label, json::when_present),
    json::defaulted("hidden", &ClipCcLane::hidden, json::when_present));

} // namespace

DAW_JSON_RECORD(MidiCcEvent, event_fields)
DAW_JSON_RECORD(ClipCcLane, clip_cc_lane_fields)

} // namespace korvanel::project
