#pragma once
// A MIDI mapping as the user interface sends it ("entries" of
// "transport_set_midi_mappings": a definition and its scope) and the entry the
// MIDI mapping router takes (the definition unchanged and whether it belongs to
// the project). Plain values; any thread. Reading fails with the first
// problem's text; a key given twice is refused when the argument text is parsed
// with `DuplicateKeys::refuse`.

#include "korvanel/project/midi_mapping.hpp"

#include "daw/core/json_read.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace korvanel::playback {

namespace json = daw::core::json;

// The scope of a mapping that is not tied to the project.
inline constexpr std::string_view kGlobalMappingScope = "global";

struct MidiMappingEntry {
    project::MidiMappingDefinition definition;
    std::string scope;

    friend bool operator==(const MidiMappingEntry&, const MidiMappingEntry&) = default;
};

// The router's entry.
struct CoreMidiMappingEntry {
    project::MidiMappingDefinition definition;
    bool project_scoped = true; // any scope but "global"

    friend bool operator==(const CoreMidiMappingEntry&, const CoreMidiMappingEntry&) = default;
};

[[nodiscard]] CoreMidiMappingEntry to_core_entry(const MidiMappingEntry& entry);

// An object with "definition" and "scope", or the array of the two in that
// order; both required, other keys ignored.
json::ReadResult<MidiMappingEntry> read_json(json::Tag<MidiMappingEntry>, const json::Value& value,
                                             const json::ReadContext& context);
// The "entries" argument: an array of entries, read as a command argument.
[[nodiscard]] json::ReadResult<std::vector<MidiMappingEntry>> read_midi_mapping_entries(const json::Value& value);

} // namespace korvanel::playback
