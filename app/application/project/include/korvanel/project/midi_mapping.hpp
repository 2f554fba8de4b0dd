#pragma once
// MIDI controller mappings: one incoming control change (device, channel,
// controller number) bound to a command, an automatable parameter or a project
// macro, with optional soft-takeover mode, output range and inversion. Plain
// values stored as read (channels and controller numbers take 0..255; ids are
// not resolved). Read from a whole project, where tags may also be variant
// indices, or from one command argument, where they may not. Any thread.

#include "korvanel/project/automation_target.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

struct MidiMappingCc {
    std::uint8_t number = 0;

    bool operator==(const MidiMappingCc&) const = default;
};

// Tagged by "type"; control change is the only kind.
using MidiMappingMessage = std::variant<MidiMappingCc>;

struct MidiMappingSource {
    // None: any device. Written as null when none.
    std::optional<std::string> device_key{};
    // Counted from 1 (1..16 name the sixteen channels); none is "all".
    std::optional<std::uint8_t> channel{};
    MidiMappingMessage message{};

    bool operator==(const MidiMappingSource&) const = default;
};

struct MidiMappingCommandTarget {
    std::string command{};

    bool operator==(const MidiMappingCommandTarget&) const = default;
};

struct MidiMappingParameterTarget {
    AutomationTarget parameter{};

    bool operator==(const MidiMappingParameterTarget&) const = default;
};

struct MidiMappingMacroTarget {
    std::string macro_id{};

    bool operator==(const MidiMappingMacroTarget&) const = default;
};

// Tagged by "kind": "command", "parameter", "macro".
using MidiMappingTarget = std::variant<MidiMappingCommandTarget, MidiMappingParameterTarget, MidiMappingMacroTarget>;

struct MidiMappingDefinition {
    std::string id{};
    std::optional<MidiMappingSource> source{};
    std::optional<MidiMappingTarget> target{};
    // "jump", "scaled"; anything else, or none, is pickup.
    std::optional<std::string> takeover{};
    std::optional<double> range_min{};
    std::optional<double> range_max{};
    std::optional<bool> invert{};

    bool operator==(const MidiMappingDefinition&) const = default;
};

json::ReadResult<MidiMappingMessage> read_json(json::Tag<MidiMappingMessage>, const json::Value& value,
                                               const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const MidiMappingMessage& record);
json::ReadResult<MidiMappingSource> read_json(json::Tag<MidiMappingSource>, const json::Value& value,
                                              const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const MidiMappingSource& record);
json::ReadResult<MidiMappingTarget> read_json(json::Tag<MidiMappingTarget>, const json::Value& value,
                                              const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const MidiMappingTarget& record);
// Every optional member only when present.
json::ReadResult<MidiMappingDefinition> read_json(json::Tag<MidiMappingDefinition>, const json::Value& value,
                                                  const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const MidiMappingDefinition& record);

// The "midiMappings" of a whole project.
[[nodiscard]] json::ReadResult<std::vector<MidiMappingDefinition>> read_midi_mapping_definitions(
    const json::Value& value);
// One definition of a command argument ("entries" of the MIDI mapping command).
[[nodiscard]] json::ReadResult<MidiMappingDefinition> read_midi_mapping_definition_value(const json::Value& value);

} // namespace korvanel::project

// Its list is compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::MidiMappingDefinition>;
