/*
 * Writes an autosave entry as one flat JSON object, and tells whether a project holds plug-ins.
 * The two are independent: the writer copies `has_plugins` as it stands, so it must be set before
 * the entry is written.
 */
#include "korvanel/recovery/autosave_entry.hpp"

#include <algorithm>

namespace korvanel::recovery {

void write_json(json::JsonWriter& writer, const AutosaveEntry& entry) {
    writer.begin_object();
    writer.field("projectId", entry.project_id);
    writer.field("projectName", entry.project_name);
    writer.field("savedAtIso", entry.saved_at_iso);
    writer.field("fileSizeBytes", entry.file_size_bytes);
    writer.field("hasPlugins", entry.has_plugins);
    writer.field("generationCount", entry.generation_count);
    writer.end_object();
}

// Looks only at whether slots are filled, so a bypassed plug-in counts too. The buses are searched
// only when no track has one.
bool project_has_plugins(const project::Project& project) {
    const auto& model = project.model;
    const bool on_tracks = std::any_of(model.tracks.begin(), model.tracks.end(), [](const project::Track& track) {
        if (const auto* audio = std::get_if<project::AudioTrack>(&track)) return !audio->effects.empty();
        if (const auto* instrument = std::get_if<project::InstrumentTrack>(&track)) {
            return instrument->instrument.has_value() || !instrument->midi_processors.empty() ||
                   !instrument->effects.empty();
        }
        // Track kinds other than audio and instrument count as having no plug-ins.
        return false;
    });
    // Generic because return and folder buses are searched with the same test.
    const auto has_effects = [](const auto& bus) { return !bus.effects.empty(); };
    return on_tracks || !model.master_bus.effects.empty() ||
           std::any_of(model.return_buses.begin(), model.return_buses.end(), has_effects) ||
           std::any_of(model.folder_buses.begin(), model.folder_buses.end(), has_effects);
}

} // namespace korvanel::recovery
