/*
 * Reads mapping entries from JSON and converts them to the core form, which keeps the definition
 * but reduces the scope to a flag.
 */
#include "korvanel/playback_compiler/midi_mapping_entry.hpp"

namespace korvanel::playback {

CoreMidiMappingEntry to_core_entry(const MidiMappingEntry& entry) {
    // The scope text is not checked: whatever differs from the global constant, even a misspelt
    // name, sets the flag.
    return {entry.definition, entry.scope != kGlobalMappingScope};
}

json::ReadResult<MidiMappingEntry> read_json(json::Tag<MidiMappingEntry>, const json::Value& value,
                                             const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct MidiMappingEntry");
    MidiMappingEntry entry;
    entry.definition = r.required<project::MidiMappingDefinition>("definition");
    entry.scope = r.required<std::string>("scope");
    return r.finish(std::move(entry));
}

json::ReadResult<std::vector<MidiMappingEntry>> read_midi_mapping_entries(const json::Value& value) {
    return json::read<std::vector<MidiMappingEntry>>(value, {.mode = json::ReadMode::argument});
}

} // namespace korvanel::playback
