/*
 * Converts ARA extension bindings between JSON and their structs. A binding goes through a field
 * table, while its mode and its document archive have hand-written readers and writers, because
 * either may hold something this code does not recognise. The archive reader tests the shape of
 * the raw value first and parses it into a struct only when that test passes; otherwise the JSON
 * value itself becomes the payload. An unfamiliar mode or archive therefore survives a load and a
 * save.
 */
#include "korvanel/project/ara_extension_binding.hpp"

#include "daw/core/json_fields.hpp"
#include "daw/plugin_api/plugin_json.hpp"

#include <array>
#include <string_view>

namespace korvanel::project {
namespace {

// The members that must be strings for a value to count as a version-1 archive. They match the
// text fields of archive_fields below, so a text field added to one list belongs in the other too;
// "byteLength" is a number and is tested separately.
constexpr std::array<std::string_view, 8> archive_text_keys{
    "factoryId", "documentArchiveId", "pluginName", "manufacturerName",
    "informationUrl", "pluginVersion", "sha256", "dataBase64"};

// Members no field names are kept and written back after the known ones.
constexpr auto archive_fields = json::fields<AraDocumentArchive>(
    "struct AraDocumentArchive", json::required("factoryId", &AraDocumentArchive::factory_id),
    json::required("documentArchiveId", &AraDocumentArchive::document_archive_id),
    json::required("pluginName", &AraDocumentArchive::plugin_name),
    json::required("manufacturerName", &AraDocumentArchive::manufacturer_name),
    json::required("informationUrl", &AraDocumentArchive::information_url),
    json::required("pluginVersion", &AraDocumentArchive::plugin_version),
    json::required("byteLength", &AraDocumentArchive::byte_length),
    json::required("sha256", &AraDocumentArchive::sha256), json::required("dataBase64", &AraDocumentArchive::data_base64),
    json::other_members(&AraDocumentArchive::other_members));

// "documentArchive" goes through the payload reader further down, so an archive of unknown shape
// does not make the binding fail.
constexpr auto binding_fields = json::fields<AraExtensionBinding>(
    "struct AraExtensionBinding", json::required("id", &AraExtensionBinding::id),
    json::required("pluginIdentifier", &AraExtensionBinding::plugin_identifier),
    json::required("instrumentTrackId", &AraExtensionBinding::instrument_track_id),
    json::required("bridgeAudioTrackId", &AraExtensionBinding::bridge_audio_track_id),
    json::required("audioClipId", &AraExtensionBinding::audio_clip_id), json::required("mode", &AraExtensionBinding::mode),
    json::optional("documentArchive", &AraExtensionBinding::document_archive, json::when_present),
    json::defaulted("enabled", &AraExtensionBinding::enabled, true),
    json::defaulted("schemaVersion", &AraExtensionBinding::schema_version, current_ara_binding_schema),
    json::other_members(&AraExtensionBinding::other_members));

} // namespace

// Checks types only: the length is not compared with the data, nor the hash with either. Extra
// members do not matter, but one missing or non-string text, such as a null "sha256", makes the
// whole value count as another shape.
bool is_v1_archive_wire_shape(const json::Value& value) {
    if (!value.is_object()) return false;
    for (const std::string_view key : archive_text_keys) {
        const auto member = value.find(key);
        if (member == value.end() || !member->is_string()) return false;
    }
    const auto length = value.find("byteLength");
    if (length == value.end()) return false;
    // A whole number may be held as signed or unsigned, so both are accepted from 0 up: 0 and 12
    // pass, -1 and 12.5 do not.
    return length->is_number_unsigned() || (length->is_number_integer() && length->get<std::int64_t>() >= 0);
}

// The match is exact, so "Bridge" with a capital becomes Other and keeps its spelling in `other`.
// Only a value that is not a string is an error.
json::ReadResult<AraExtensionMode> read_json(json::Tag<AraExtensionMode>, const json::Value& value,
                                             const json::ReadContext&) {
    auto text = json::read_string(value);
    if (!text) return std::unexpected(std::move(text.error()));
    if (*text == "bridge") return AraExtensionMode{.kind = AraExtensionMode::Kind::Bridge};
    if (*text == "full") return AraExtensionMode{.kind = AraExtensionMode::Kind::Full};
    return AraExtensionMode{.kind = AraExtensionMode::Kind::Other, .other = std::move(*text)};
}

// Other writes its stored text, so an Other holding "full" would come back from read_json as Full.
void write_json(json::JsonWriter& writer, const AraExtensionMode& mode) {
    switch (mode.kind) {
    case AraExtensionMode::Kind::Bridge: writer.string("bridge"); return;
    case AraExtensionMode::Kind::Full: writer.string("full"); return;
    case AraExtensionMode::Kind::Other: writer.string(mode.other); return;
    }
}

// Not a field table: which alternative a value is depends on the types of its
// members, not on a tag, and anything but a version-1 archive is kept verbatim.
json::ReadResult<AraDocumentArchivePayload> read_json(json::Tag<AraDocumentArchivePayload>, const json::Value& value,
                                                      const json::ReadContext& context) {
    using Result = json::ReadResult<AraDocumentArchivePayload>;
    // Built in place: g++ 12 otherwise warns that a moved-from temporary's
    // inactive JSON alternative may be destroyed uninitialised.
    if (!is_v1_archive_wire_shape(value)) return Result(std::in_place, std::in_place_type<json::Value>, value);
    // Once the shape has matched, a failure here is returned as an error; it does not fall back to
    // keeping the raw value.
    auto archive = json::read_record(archive_fields, value, context);
    if (!archive) return std::unexpected(std::move(archive.error()));
    return Result(std::in_place, std::in_place_type<AraDocumentArchive>, std::move(*archive));
}

void write_json(json::JsonWriter& writer, const AraDocumentArchivePayload& payload) {
    if (const auto* raw = std::get_if<json::Value>(&payload)) {
        writer.value(*raw);
        return;
    }
    json::write_record(archive_fields, writer, std::get<AraDocumentArchive>(payload));
}

DAW_JSON_RECORD(AraExtensionBinding, binding_fields)

} // namespace korvanel::project
