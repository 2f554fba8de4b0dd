/*
 * Gives BrokenPluginRef its JSON form: a constexpr table pairs six keys with members, in the order
 * they are written, and the macro at the end turns that table into the writer for the type.
 */
#include "korvanel/engine_event/broken_plugin_ref.hpp"

#include "daw/core/json_fields.hpp"
#include "daw/plugin_api/plugin_json.hpp"

namespace korvanel::engine_event {
namespace {

constexpr auto broken_plugin_fields = json::fields<BrokenPluginRef>(
    "struct BrokenPluginRef", json::required("instanceId", &BrokenPluginRef::instance_id),
    json::required("trackId", &BrokenPluginRef::track_id), json::required("identifier", &BrokenPluginRef::identifier),
    json::required("displayLabel", &BrokenPluginRef::display_label),
    json::required("failureKind", &BrokenPluginRef::failure_kind), json::required("message", &BrokenPluginRef::message));

} // namespace

DAW_JSON_WRITER(BrokenPluginRef, broken_plugin_fields)

} // namespace korvanel::engine_event
