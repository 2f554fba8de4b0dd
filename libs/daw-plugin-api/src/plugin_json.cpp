/*
 * Converts plug-in identifiers, capabilities and descriptions to and from JSON, and writes
 * parameter descriptions. Larger records nest smaller ones: a `PluginInfo` contains an identifier
 * and, when they differ from the defaults, its capabilities. Writers leave out default capability
 * values and readers fill the same defaults back in, so the two sides have to change together.
 * Keys are spelled out separately in the writer and the reader.
 */
#include "daw/plugin_api/plugin_json.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace daw::plugin_api {

namespace {

// The position of a tag is the numeric value of its `PluginFormat`, used for indexing when writing
// and for the cast when reading. A new format needs its tag at the matching position, or the
// lookup would run past the end.
constexpr std::array<std::string_view, 1> kFormatTags{"vst3"};

} // namespace

void write_json(json::JsonWriter& writer, const PluginIdentifier& identifier) {
    writer.begin_object();
    writer.field("format", kFormatTags[static_cast<std::size_t>(identifier.format)]);
    writer.field("path", identifier.path);
    writer.field("classId", identifier.class_id);
    writer.end_object();
}

// An object with no keys stands for default capabilities, since false flags and zero counts are
// not written.
void write_json(json::JsonWriter& writer, const PluginCapabilities& capabilities) {
    writer.begin_object();
    if (capabilities.ara) writer.field("ara", true);
    if (capabilities.probed) writer.field("probed", true);
    const std::pair<std::string_view, std::uint16_t> counts[] = {
        {"eventInputBuses", capabilities.event_input_buses},
        {"eventOutputBuses", capabilities.event_output_buses},
        {"audioInputBuses", capabilities.audio_input_buses},
        {"audioOutputBuses", capabilities.audio_output_buses},
    };
    for (const auto& [key, count] : counts) {
        // A count of 2 is written under its key; a count of 0 is left out and read back as 0.
        if (count != 0) writer.field(key, count);
    }
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginInfo& info) {
    writer.begin_object();
    writer.field("identifier", info.identifier);
    writer.field("name", info.name);
    writer.field("vendor", info.vendor);
    writer.field("version", info.version);
    writer.field("category", info.category);
    writer.field("isInstrument", info.is_instrument);
    // Leaves the key out entirely for default capabilities; the reader then supplies a default
    // `PluginCapabilities`.
    if (!info.capabilities.is_default()) writer.field("capabilities", info.capabilities);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginParamMeta& param) {
    writer.begin_object();
    writer.field("paramId", param.id);
    writer.field("name", param.name);
    writer.field("unit", param.unit);
    writer.field("defaultNormalized", param.default_normalized);
    writer.field("stepCount", param.step_count);
    writer.field("canAutomate", param.can_automate);
    writer.end_object();
}

// The tag is resolved first because it selects the format; the remaining fields are then read from
// the payload that came with it. An unusable tag ends the read before any field is looked at.
json::ReadResult<PluginIdentifier> read_json(json::Tag<PluginIdentifier>, const json::Value& value,
                                             const json::ReadContext& context) {
    const json::TagSpec spec{"format", kFormatTags, "internally tagged enum PluginIdentifier"};
    auto tag = json::read_tag(value, context, spec);
    if (!tag) return std::unexpected(std::move(tag.error()));
    json::RecordReader reader(tag->payload, context, "struct variant PluginIdentifier::Vst3");
    PluginIdentifier identifier;
    // Reverses the table lookup made when writing: the first tag gives the enum value 0.
    identifier.format = static_cast<PluginFormat>(tag->variant);
    // `required` returns a plain value, so a missing or bad field shows up only in the result of
    // `finish`.
    identifier.path = reader.required<std::string>("path");
    identifier.class_id = reader.required<std::string>("classId");
    return reader.finish(std::move(identifier));
}

json::ReadResult<PluginCapabilities> read_json(json::Tag<PluginCapabilities>, const json::Value& value,
                                               const json::ReadContext& context) {
    json::RecordReader reader(value, context, "struct PluginCapabilities");
    PluginCapabilities capabilities;
    capabilities.ara = reader.value_or("ara", false);
    capabilities.probed = reader.value_or("probed", false);
    capabilities.event_input_buses = reader.value_or<std::uint16_t>("eventInputBuses", 0);
    capabilities.event_output_buses = reader.value_or<std::uint16_t>("eventOutputBuses", 0);
    capabilities.audio_input_buses = reader.value_or<std::uint16_t>("audioInputBuses", 0);
    capabilities.audio_output_buses = reader.value_or<std::uint16_t>("audioOutputBuses", 0);
    return reader.finish(capabilities);
}

// Only the identifier, name and vendor must be present. Version and category fall back to empty
// text, the instrument flag to false and the capabilities to their defaults, although the writer
// leaves out only the last of these.
json::ReadResult<PluginInfo> read_json(json::Tag<PluginInfo>, const json::Value& value,
                                       const json::ReadContext& context) {
    json::RecordReader reader(value, context, "struct PluginInfo");
    PluginInfo info;
    info.identifier = reader.required<PluginIdentifier>("identifier");
    info.name = reader.required<std::string>("name");
    info.vendor = reader.required<std::string>("vendor");
    info.version = reader.value_or<std::string>("version", {});
    info.category = reader.value_or<std::string>("category", {});
    info.is_instrument = reader.value_or("isInstrument", false);
    info.capabilities = reader.value_or("capabilities", PluginCapabilities{});
    return reader.finish(std::move(info));
}

} // namespace daw::plugin_api
