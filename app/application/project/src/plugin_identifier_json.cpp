/*
 * Reads and writes a plug-in identifier as a JSON object tagged by its format. Reading settles the
 * tag first and then takes the path and class id from the tag's payload; writing puts out the same
 * three keys, with the tag name looked up from the enum value.
 */
#include "plugin_identifier_json.hpp"

#include <array>
#include <string_view>

namespace korvanel::project {
namespace {

// Indexed by the numeric value of the identifier's format when writing, so the order must match
// that enum.
constexpr std::array<std::string_view, 1> plugin_formats{"vst3"};

} // namespace

json::ReadResult<daw::plugin_api::PluginIdentifier> read_plugin_identifier(const json::Value& value,
                                                                           const json::ReadContext& context) {
    const auto tag =
        json::read_tag(value, context, {"format", plugin_formats, "internally tagged enum PluginIdentifier"});
    if (!tag) return std::unexpected(tag.error());
    // With a single known format, a valid tag leads straight to this record. A second format would
    // need a branch on the tag here.
    json::RecordReader r(tag->payload, context, "struct variant PluginIdentifier::Vst3");
    auto path = r.required<std::string>("path");
    auto class_id = r.required<std::string>("classId");
    // Missing or bad fields do not return early above; the reader's finish decides between the
    // built identifier and an error.
    return r.finish(daw::plugin_api::PluginIdentifier::vst3(std::move(path), std::move(class_id)));
}

void write_plugin_identifier(json::JsonWriter& writer, const daw::plugin_api::PluginIdentifier& identifier) {
    writer.begin_object();
    writer.field("format", plugin_formats[static_cast<std::size_t>(identifier.format)]);
    writer.field("path", identifier.path);
    writer.field("classId", identifier.class_id);
    writer.end_object();
}

} // namespace korvanel::project
