#include "korvanel/project/ara_extension_binding.hpp"

#include "daw/plugin_api/plugin_json.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace korvanel::project {
namespace {

constexpr std::array<std::string_view, 8> archive_text_keys{
    "factoryId", "documentArchiveId", "pluginName", "manufacturerName",
    "informationUrl", "pluginVersion", "sha256", "dataBase64"};
constexpr std::array<std::string_view, 9> archive_keys{
    "factoryId", "documentArchiveId", "pluginName", "manufacturerName", "informationUrl",
    "pluginVersion", "byteLength", "sha256", "dataBase64"};
constexpr std::array<std::string_view, 9> binding_keys{
    "id", "pluginIdentifier", "instrumentTrackId", "bridgeAudioTrackId", "audioClipId",
    "mode", "documentArchive", "enabled", "schemaVersion"};

UnknownJsonMembers unknown_members(const json::Value& value, std::span<const std::string_view> known) {
    UnknownJsonMembers members;
    if (!value.is_object()) return members;
    for (const auto& [key, member] : value.get_ref<const json::Value::object_t&>()) {
        if (std::find(known.begin(), known.end(), key) == known.end()) members.emplace_hint(members.end(), key, member);
    }
    return members;
}

void write_unknown_members(json::JsonWriter& writer, const UnknownJsonMembers& members) {
    for (const auto& [key, member] : members) writer.field(key, member);
}

json::ReadResult<AraDocumentArchive> read_archive(const json::Value& value, const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct AraDocumentArchive");
    AraDocumentArchive archive;
    archive.factory_id = r.required<std::string>("factoryId");
    archive.document_archive_id = r.required<std::string>("documentArchiveId");
    archive.plugin_name = r.required<std::string>("pluginName");
    archive.manufacturer_name = r.required<std::string>("manufacturerName");
    archive.information_url = r.required<std::string>("informationUrl");
    archive.plugin_version = r.required<std::string>("pluginVersion");
    archive.byte_length = r.required<std::uint64_t>("byteLength");
    archive.sha256 = r.required<std::string>("sha256");
    archive.data_base64 = r.required<std::string>("dataBase64");
    archive.other_members = unknown_members(value, archive_keys);
    return r.finish(std::move(archive));
}

} // namespace

bool is_v1_archive_wire_shape(const json::Value& value) {
    if (!value.is_object()) return false;
    for (const std::string_view key : archive_text_keys) {
        const auto member = value.find(key);
        if (member == value.end() || !member->is_string()) return false;
    }
    const auto length = value.find("byteLength");
    if (length == value.end()) return false;
    return length->is_number_unsigned() || (length->is_number_integer() && length->get<std::int64_t>() >= 0);
}

json::ReadResult<AraExtensionMode> read_json(json::Tag<AraExtensionMode>, const json::Value& value,
                                             const json::ReadContext&) {
    auto text = json::read_string(value);
    if (!text) return std::unexpected(std::move(text.error()));
    if (*text == "bridge") return AraExtensionMode{.kind = AraExtensionMode::Kind::Bridge};
    if (*text == "full") return AraExtensionMode{.kind = AraExtensionMode::Kind::Full};
    return AraExtensionMode{.kind = AraExtensionMode::Kind::Other, .other = std::move(*text)};
}

void write_json(json::JsonWriter& writer, const AraExtensionMode& mode) {
    switch (mode.kind) {
    case AraExtensionMode::Kind::Bridge: writer.string("bridge"); return;
    case AraExtensionMode::Kind::Full: writer.string("full"); return;
    case AraExtensionMode::Kind::Other: writer.string(mode.other); return;
    }
}

json::ReadResult<AraDocumentArchivePayload> read_json(json::Tag<AraDocumentArchivePayload>, const json::Value& value,
                                                      const json::ReadContext& context) {
    using Result = json::ReadResult<AraDocumentArchivePayload>;
    // Built in place: g++ 12 otherwise warns that a moved-from temporary's
    // inactive JSON alternative may be destroyed uninitialised.
    if (!is_v1_archive_wire_shape(value)) return Result(std::in_place, std::in_place_type<json::Value>, value);
    auto archive = read_archive(value, context);
    if (!archive) return std::unexpected(std::move(archive.error()));
    return Result(std::in_place, std::in_place_type<AraDocumentArchive>, std::move(*archive));
}

void write_json(json::JsonWriter& writer, const AraDocumentArchivePayload& payload) {
    if (const auto* raw = std::get_if<json::Value>(&payload)) {
        writer.value(*raw);
        return;
    }
    const auto& archive = std::get<AraDocumentArchive>(payload);
    writer.begin_object();
    writer.field("factoryId", archive.factory_id);
    writer.field("documentArchiveId", archive.document_archive_id);
    writer.field("pluginName", archive.plugin_name);
    writer.field("manufacturerName", archive.manufacturer_name);
    writer.field("informationUrl", archive.information_url);
    writer.field("pluginVersion", archive.plugin_version);
    writer.field("byteLength", archive.byte_length);
    writer.field("sha256", archive.sha256);
    writer.field("dataBase64", archive.data_base64);
    write_unknown_members(writer, archive.other_members);
    writer.end_object();
}

json::ReadResult<AraExtensionBinding> read_json(json::Tag<AraExtensionBinding>, const json::Value& value,
                                                const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct AraExtensionBinding");
    AraExtensionBinding binding;
    binding.id = r.required<std::string>("id");
    binding.plugin_identifier = r.required<daw::plugin_api::PluginIdentifier>("pluginIdentifier");
    binding.instrument_track_id = r.required<std::string>("instrumentTrackId");
    binding.bridge_audio_track_id = r.required<std::string>("bridgeAudioTrackId");
    binding.audio_clip_id = r.required<std::string>("audioClipId");
    binding.mode = r.required<AraExtensionMode>("mode");
    binding.document_archive = r.optional<AraDocumentArchivePayload>("documentArchive");
    binding.enabled = r.value_or("enabled", true);
    binding.schema_version = r.value_or("schemaVersion", current_ara_binding_schema);
    binding.other_members = unknown_members(value, binding_keys);
    return r.finish(std::move(binding));
}

void write_json(json::JsonWriter& writer, const AraExtensionBinding& binding) {
    writer.begin_object();
    writer.field("id", binding.id);
    writer.field("pluginIdentifier", binding.plugin_identifier);
    writer.field("instrumentTrackId", binding.instrument_track_id);
    writer.field("bridgeAudioTrackId", binding.bridge_audio_track_id);
    writer.field("audioClipId", binding.audio_clip_id);
    writer.field("mode", binding.mode);
    writer.field_if_present("documentArchive", binding.document_archive);
    writer.field("enabled", binding.enabled);
    writer.field("schemaVersion", binding.schema_version);
    write_unknown_members(writer, binding.other_members);
    writer.end_object();
}

} // namespace korvanel::project
