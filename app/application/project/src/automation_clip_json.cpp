/*
 * Maps automation clips and their points to JSON through two field tables.
 */
#include "korvanel/project/automation_clip.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto point_fields = json::fields<AutomationPoint>(
    "struct AutomationPoint", json::required("beat", &AutomationPoint::beat),
    json::required("value", &AutomationPoint::value),
    json::optional("curve", &AutomationPoint::curve, json::when_present));

// "points" must be present even when the list is empty, whereas "name" and "laneId" may be
// missing. Points are not sorted or checked against the clip's length in this table, so code that
// needs them in order cannot rely on reading alone.
constexpr auto automation_clip_fields = json::fields<AutomationClip>(
    "struct AutomationClip", json::required("id", &AutomationClip::id),
    json::optional("name", &AutomationClip::name, json::when_present), json::required("target", &AutomationClip::target),
    json::required("startBeat", &AutomationClip::start_beat), json::required("lengthBeats", &AutomationClip::length_beats),
    json::required("points", &AutomationClip::points),
    json::optional("laneId", &AutomationClip::lane_id, json::when_present));

} // namespace

DAW_JSON_RECORD(AutomationPoint, point_fields)
DAW_JSON_RECORD(AutomationClip, automation_clip_fields)

} // namespace korvanel::project
