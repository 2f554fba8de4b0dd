/*
 * Compares the project's instrument tracks with the live plug-in instances and reports the tracks
 * whose instrument has none. The search is separate from the reporting, so it can be used without
 * side effects. The report prints one diagnostic line and emits one event per finding.
 */
#include "korvanel/ui/instrument_liveness_report.hpp"

#include "daw/core/diagnostic_line.hpp"
#include "daw/core/json_write.hpp"
#include "daw/core/stable_hash.hpp"

#include <variant>

namespace korvanel::ui {

std::vector<InstrumentNotLive> instruments_not_live(const project::Project& project,
                                                    const plugin_runtime::PluginInstanceMap& instances) {
    std::vector<InstrumentNotLive> silent;
    const auto entries = instances.entries();
    for (const project::Track& track : project.model.tracks) {
        const auto* instrument = std::get_if<project::InstrumentTrack>(&track);
        // Tracks of other kinds and instrument tracks with an empty slot are passed over: nothing
        // is expected to sound there.
        if (instrument == nullptr || !instrument->instrument) continue;
        // The playback compiler addresses the slot's instrument by this source id.
        const daw::core::AudioSourceId source{daw::core::stable_hash_u64(instrument->instrument->id)};
        const auto live = entries->find(source);
        // Finding the source id is not enough. An entry of another kind under the same id still
        // leaves the track listed as not live.
        if (live != entries->end() &&
            std::holds_alternative<plugin_runtime::PluginInstanceKind::Instrument>(live->second.value)) {
            continue;
        }
        silent.push_back({instrument->id, instrument->instrument->id});
    }
    return silent;
}

void report_instruments_not_live(const shell::AppHandle& app, const project::Project& project) {
    const auto instances = app.try_state<plugin_runtime::PluginInstanceMap>();
    // With no instance map registered there is nothing to compare against, so no track is
    // reported.
    if (!instances) return;
    for (const InstrumentNotLive& silent : instruments_not_live(project, *instances)) {
        daw::core::print_diagnostic("[project] instrument not live: track " + silent.track_id + " plays to instance " +
                                    silent.instance_id + ", which no live plug-in instance has\n");
        (void)app.emit(kInstrumentNotLiveEvent, daw::core::json::to_compact_json(silent));
    }
}

} // namespace korvanel::ui
