/*
 * Maps the target of an automation to JSON.
 */
#include "korvanel/project/automation_target.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

// Only the track and the kind are required. Which of the optional members a kind needs is not
// checked here, so a target can be read without, say, its "paramId"; users must test for it.
constexpr auto target_fields = json::fields<AutomationTarget>(
    "struct AutomationTarget", json::required("trackId", &AutomationTarget::track_id),
    json::required("kind", &AutomationTarget::kind),
    json::optional("ccNumber", &AutomationTarget::cc_number, json::when_present),
    json::optional("channel", &AutomationTarget::channel, json::when_present),
    json::optional("pluginInstanceId", &AutomationTarget::plugin_instance_id, json::when_present),
    json::optional("paramId", &AutomationTarget::param_id, json::when_present),
    json::optional("label", &AutomationTarget::label, json::when_present));

} // namespace

DAW_JSON_RECORD(AutomationTarget, target_fields)

} // namespace korvanel::project
