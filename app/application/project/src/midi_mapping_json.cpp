#include "korvanel/project/midi_mapping.hpp"

#include <array>
#include <string_view>

namespace korvanel::project {
namespace {

constexpr std::array<std::string_view, 1> message_types{"cc"};
constexpr std::array<std::string_view, 3> target_kinds{"command", "parameter", "macro"};

// A channel number 0..255, or "all" (none).
json::ReadResult<std::optional<std::uint8_t>> read_channel(const json::Value& value, const json::ReadContext&) {
    if (value.is_number_integer()) {
        const bool in_range = value.is_number_unsigned() ? value.get<std::uint64_t>() <= 255
                                                         : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255;
        if (!in_range) return std::unexpected(json::JsonError::custom("channel out of u8 range"));
        return std::optional<std::uint8_t>(static_cast<std::uint8_t>(value.get<std::int64_t>()));
    }
    if (value.is_string()) {
        if (value.get_ref<const std::string&>() == "all") return std::optional<std::uint8_t>{};
        return std::unexpected(json::JsonError::custom(R"(expected "all")"));
    }
    return std::unexpected(json::JsonError::invalid_type(value, R"(a channel number (u8) or the string "all")"));
}

} // namespace

json::ReadResult<MidiMappingMessage> read_json(json::Tag<MidiMappingMessage>, const json::Value& value,
                                               const json::ReadContext& context) {
    const auto tag = json::read_tag(value, context, {"type", message_types, "internally tagged enum MidiMappingMessage"});
    if (!tag) return std::unexpected(tag.error());
    json::RecordReader r(tag->payload, context, "struct variant MidiMappingMessage::Cc");
    MidiMappingCc cc;
    cc.number = r.required<std::uint8_t>("number");
    return r.finish(MidiMappingMessage(cc));
}

void write_json(json::JsonWriter& writer, const MidiMappingMessage& message) {
    writer.begin_object();
    writer.field("type", message_types[message.index()]);
    writer.field("number", std::get<MidiMappingCc>(message).number);
    writer.end_object();
}

json::ReadResult<MidiMappingSource> read_json(json::Tag<MidiMappingSource>, const json::Value& value,
                                              const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct MidiMappingSource");
    MidiMappingSource source;
    source.device_key = r.optional<std::string>("deviceKey");
    source.channel = r.required("channel", read_channel);
    source.message = r.required<MidiMappingMessage>("message");
    return r.finish(std::move(source));
}

void write_json(json::JsonWriter& writer, const MidiMappingSource& source) {
    writer.begin_object();
    writer.field("deviceKey", source.device_key);
    writer.key("channel");
    if (source.channel) {
        writer.integer(*source.channel);
    } else {
        writer.string("all");
    }
    writer.field("message", source.message);
    writer.end_object();
}

json::ReadResult<MidiMappingTarget> read_json(json::Tag<MidiMappingTarget>, const json::Value& value,
                                              const json::ReadContext& context) {
    const auto tag = json::read_tag(value, context, {"kind", target_kinds, "internally tagged enum MidiMappingTarget"});
    if (!tag) return std::unexpected(tag.error());
    switch (tag->variant) {
    case 0: {
        json::RecordReader r(tag->payload, context, "struct variant MidiMappingTarget::Command");
        MidiMappingCommandTarget target;
        target.command = r.required<std::string>("command");
        return r.finish(MidiMappingTarget(std::move(target)));
    }
    case 1: {
        json::RecordReader r(tag->payload, context, "struct variant MidiMappingTarget::Parameter");
        MidiMappingParameterTarget target;
        target.parameter = r.required<AutomationTarget>("parameter");
        return r.finish(MidiMappingTarget(std::move(target)));
    }
    default: {
        json::RecordReader r(tag->payload, context, "struct variant MidiMappingTarget::Macro");
        MidiMappingMacroTarget target;
        target.macro_id = r.required<std::string>("macroId");
        return r.finish(MidiMappingTarget(std::move(target)));
    }
    }
}

void write_json(json::JsonWriter& writer, const MidiMappingTarget& target) {
    writer.begin_object();
    writer.field("kind", target_kinds[target.index()]);
    if (const auto* command = std::get_if<MidiMappingCommandTarget>(&target)) {
        writer.field("command", command->command);
    } else if (const auto* parameter = std::get_if<MidiMappingParameterTarget>(&target)) {
        writer.field("parameter", parameter->parameter);
    } else {
        writer.field("macroId", std::get<MidiMappingMacroTarget>(target).macro_id);
    }
    writer.end_object();
}

json::ReadResult<MidiMappingDefinition> read_json(json::Tag<MidiMappingDefinition>, const json::Value& value,
                                                  const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct MidiMappingDefinition");
    MidiMappingDefinition definition;
    definition.id = r.required<std::string>("id");
    definition.source = r.optional<MidiMappingSource>("source");
    definition.target = r.optional<MidiMappingTarget>("target");
    definition.takeover = r.optional<std::string>("takeover");
    definition.range_min = r.optional<double>("rangeMin");
    definition.range_max = r.optional<double>("rangeMax");
    definition.invert = r.optional<bool>("invert");
    return r.finish(std::move(definition));
}

void write_json(json::JsonWriter& writer, const MidiMappingDefinition& definition) {
    writer.begin_object();
    writer.field("id", definition.id);
    writer.field_if_present("source", definition.source);
    writer.field_if_present("target", definition.target);
    writer.field_if_present("takeover", definition.takeover);
    writer.field_if_present("rangeMin", definition.range_min);
    writer.field_if_present("rangeMax", definition.range_max);
    writer.field_if_present("invert", definition.invert);
    writer.end_object();
}

json::ReadResult<std::vector<MidiMappingDefinition>> read_midi_mapping_definitions(const json::Value& value) {
    return json::read<std::vector<MidiMappingDefinition>>(value, {.mode = json::ReadMode::document});
}

json::ReadResult<MidiMappingDefinition> read_midi_mapping_definition_value(const json::Value& value) {
    return json::read<MidiMappingDefinition>(value, {.mode = json::ReadMode::argument});
}

} // namespace korvanel::project
