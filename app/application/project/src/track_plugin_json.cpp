/*
 * Reads and writes a plugin slot of a track as JSON, together with its window state and its
 * parameter snapshot. Both of these are nested in the slot and have their own records, which the
 * slot's table relies on.
 */
#include "korvanel/project/track_plugin.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

// Position, size and the open flag are all required, so a window state is stored whole or not at
// all.
constexpr auto window_fields = json::fields<PluginWindowState>(
    "struct PluginWindowState", json::required("x", &PluginWindowState::x), json::required("y", &PluginWindowState::y),
    json::required("width", &PluginWindowState::width), json::required("height", &PluginWindowState::height),
    json::required("open", &PluginWindowState::open));

constexpr auto param_fields = json::fields<PluginParamSnapshot>(
    "struct PluginParamSnapshot", json::required("paramId", &PluginParamSnapshot::param_id),
    json::required("normalizedValue", &PluginParamSnapshot::normalized_value));

// Only id and identifier are required, so a slot without saved state or names can still be read.
// The two state members are carried as text and are not decoded here.
constexpr auto slot_fields = json::fields<TrackPlugin>(
    "struct TrackPlugin", json::required("id", &TrackPlugin::id), json::required("identifier", &TrackPlugin::identifier),
    json::optional("stateBase64", &TrackPlugin::state_base64, json::when_present),
    json::optional("controllerStateBase64", &TrackPlugin::controller_state_base64, json::when_present),
    json::defaulted("bypassed", &TrackPlugin::bypassed),
    json::optional("displayName", &TrackPlugin::display_name, json::when_present),
    json::optional("pluginName", &TrackPlugin::plugin_name, json::when_present),
    json::optional("vendorName", &TrackPlugin::vendor_name, json::when_present),
    json::optional("windowState", &TrackPlugin::window_state, json::when_present),
    json::defaulted("paramSnapshot", &TrackPlugin::param_snapshot, json::when_present));

} // namespace

// Each of the three types gets both a reader and a writer.
DAW_JSON_RECORD(PluginWindowState, window_fields)
DAW_JSON_RECORD(PluginParamSnapshot, param_fields)
DAW_JSON_RECORD(TrackPlugin, slot_fields)

} // namespace korvanel::project
