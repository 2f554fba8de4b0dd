/*
 * Maps an automation lane to JSON; a lane carries an id, an optional name and its target, but no
 * points.
 */
#include "korvanel/project/automation_lane.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto automation_lane_fields = json::fields<AutomationLane>(
    "struct AutomationLane", json::required("id", &AutomationLane::id),
    json::optional("name", &AutomationLane::name, json::when_present), json::required("target", &AutomationLane::target));

} // namespace

DAW_JSON_RECORD(AutomationLane, automation_lane_fields)

} // namespace korvanel::project
