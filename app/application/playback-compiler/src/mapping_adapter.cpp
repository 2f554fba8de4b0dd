/*
 * Looks up the value an automation target has in the project at present. Gain and pan come from
 * the track's mixer values, plugin parameters from the stored snapshot of the plugin slot. Gain is
 * converted by the taper function, while pan and parameters are brought to 0 ... 1 here. A target
 * that cannot be resolved gives no value instead of a default.
 */
#include "korvanel/playback_compiler/mapping_adapter.hpp"

#include "controller_expansion.hpp"
#include "track_selection.hpp"

#include "daw/core/gain_taper.hpp"

#include <variant>

namespace korvanel::playback {

namespace {

// The parameter's snapshot value in the first instrument-track slot with that
// instance id; none when that slot has no value for it.
std::optional<double> plugin_parameter_value(const project::Project& project, std::string_view instance_id,
                                             std::uint32_t param_id) {
    for (const project::Track& track : project.model.tracks) {
        const auto* instrument = std::get_if<project::InstrumentTrack>(&track);
        const auto found = instrument == nullptr ? std::nullopt : detail::find_plugin_slot(*instrument, instance_id);
        if (!found) continue;
        for (const project::PluginParamSnapshot& parameter : found->slot->param_snapshot) {
            if (parameter.param_id == param_id) return detail::clamp_unit(parameter.normalized_value);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<TrackMixerValues> track_mixer_values(std::span<const project::Track> tracks, std::string_view track_id) {
    for (const project::Track& track : tracks) {
        if (project::track_id(track) != track_id) continue;
        // Compiles only while every track type has gain_db and pan, so a new track type needs
        // both.
        return std::visit([](const auto& t) { return TrackMixerValues{t.gain_db, t.pan}; }, track);
    }
    return std::nullopt;
}

std::optional<double> current_normalized_for_target(const project::Project& project,
                                                    const project::AutomationTarget& target) {
    if (target.kind == "gain" || target.kind == "pan") {
        const auto values = track_mixer_values(project.model.tracks, target.track_id);
        if (!values) return std::nullopt;
        if (target.kind == "gain") return daw::core::gain_db_to_automation_value(values->gain_db);
        // Maps pan -1 ... 1 to 0 ... 1: -0.5 becomes 0.25 and the centre 0.5. A pan beyond the
        // range is clamped.
        return detail::clamp_unit((static_cast<double>(values->pan) + 1.0) * 0.5);
    }
    // Both optional ids are checked here because the call below dereferences them.
    if (target.kind == "pluginParam" && target.param_id && target.plugin_instance_id) {
        return plugin_parameter_value(project, *target.plugin_instance_id, *target.param_id);
    }
    // Other target kinds, "midiCc" among them, have no value to read here.
    return std::nullopt;
}

} // namespace korvanel::playback
