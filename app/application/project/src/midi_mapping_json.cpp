/*
 * Maps MIDI mapping definitions to and from JSON. A definition holds an optional source and an
 * optional target; the source nests a tagged message, and the target is one of three tagged
 * variants. The channel is the one field with a hand-written reader and writer, because it is
 * stored either as a number or as a word. Two entry points sit on top of the tables, one for a
 * whole list in document mode and one for a single definition in argument mode.
 */
#include "korvanel/project/midi_mapping.hpp"

#include "daw/core/json_fields.hpp"

#include <array>
#include <string_view>

namespace korvanel::project {
namespace {

constexpr std::array<std::string_view, 1> message_types{"cc"};
// The order matters: each name stands at the position of its record in mapping_target_fields, so a
// new kind has to be added at the same place in both.
constexpr std::array<std::string_view, 3> target_kinds{"command", "parameter", "macro"};

// A channel number 0..255, or "all" (none).
json::ReadResult<std::optional<std::uint8_t>> read_channel(const json::Value& value, const json::ReadContext&) {
    // A value such as 3.0 is not an integer and drops through to the type error at the end, as
    // null does.
    if (value.is_number_integer()) {
        // Non-negative numbers are compared as unsigned and the others as signed: 256 fails the
        // first comparison and -1 the second, while 0 and 255 both pass.
        const bool in_range = value.is_number_unsigned() ? value.get<std::uint64_t>() <= 255
                                                         : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255;
        if (!in_range) return std::unexpected(json::JsonError::custom("channel out of u8 range"));
        return std::optional<std::uint8_t>(static_cast<std::uint8_t>(value.get<std::int64_t>()));
    }
    if (value.is_string()) {
        // The empty optional is a successful result meaning every channel, not a failed read. The
        // match is exact, so "All" is an error.
        if (value.get_ref<const std::string&>() == "all") return std::optional<std::uint8_t>{};
        return std::unexpected(json::JsonError::custom(R"(expected "all")"));
    }
    return std::unexpected(json::JsonError::invalid_type(value, R"(a channel number (u8) or the string "all")"));
}

// Mirrors read_channel, so a channel survives a round trip: 9 is written as 9, and an empty
// optional as "all" rather than null.
void write_channel(json::JsonWriter& writer, const std::optional<std::uint8_t>& channel) {
    if (channel) {
        writer.integer(*channel);
    } else {
        writer.string("all");
    }
}

constexpr auto message_fields = json::tagged<MidiMappingMessage>(
    {"type", message_types, "internally tagged enum MidiMappingMessage"},
    json::fields<MidiMappingCc>("struct variant MidiMappingMessage::Cc", json::required("number", &MidiMappingCc::number)));

// The channel key is required although its member is an optional, since "all" already spells out
// the empty case.
constexpr auto source_fields = json::fields<MidiMappingSource>(
    "struct MidiMappingSource", json::optional("deviceKey", &MidiMappingSource::device_key),
    json::required("channel", &MidiMappingSource::channel).read_with(read_channel).write_with(write_channel),
    json::required("message", &MidiMappingSource::message));

constexpr auto mapping_target_fields = json::tagged<MidiMappingTarget>(
    {"kind", target_kinds, "internally tagged enum MidiMappingTarget"},
    json::fields<MidiMappingCommandTarget>("struct variant MidiMappingTarget::Command",
                                           json::required("command", &MidiMappingCommandTarget::command)),
    json::fields<MidiMappingParameterTarget>("struct variant MidiMappingTarget::Parameter",
                                             json::required("parameter", &MidiMappingParameterTarget::parameter)),
    json::fields<MidiMappingMacroTarget>("struct variant MidiMappingTarget::Macro",
                                         json::required("macroId", &MidiMappingMacroTarget::macro_id)));

constexpr auto definition_fields = json::fields<MidiMappingDefinition>(
    "struct MidiMappingDefinition", json::required("id", &MidiMappingDefinition::id),
    json::optional("source", &MidiMappingDefinition::source, json::when_present),
    json::optional("target", &MidiMappingDefinition::target, json::when_present),
    json::optional("takeover", &MidiMappingDefinition::takeover, json::when_present),
    json::optional("rangeMin", &MidiMappingDefinition::range_min, json::when_present),
    json::optional("rangeMax", &MidiMappingDefinition::range_max, json::when_present),
    json::optional("invert", &MidiMappingDefinition::invert, json::when_present));

} // namespace

DAW_JSON_RECORD(MidiMappingMessage, message_fields)
DAW_JSON_RECORD(MidiMappingSource, source_fields)
DAW_JSON_RECORD(MidiMappingTarget, mapping_target_fields)
DAW_JSON_RECORD(MidiMappingDefinition, definition_fields)

json::ReadResult<std::vector<MidiMappingDefinition>> read_midi_mapping_definitions(const json::Value& value) {
    return json::read<std::vector<MidiMappingDefinition>>(value, {.mode = json::ReadMode::document});
}

json::ReadResult<MidiMappingDefinition> read_midi_mapping_definition_value(const json::Value& value) {
    return json::read<MidiMappingDefinition>(value, {.mode = json::ReadMode::argument});
}

} // namespace korvanel::project
