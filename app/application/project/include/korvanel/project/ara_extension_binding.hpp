#pragma once
// The ARA bindings a project stores: which ARA-capable effect on a bridge audio
// track serves which instrument track through which clip, in which mode, with
// the document archive the plug-in stored at the last save. Unlike the other
// records, members a binding or archive does not know are kept and written
// back (after the known ones, in byte order of their keys); an archive that
// does not have the version-1 shape is kept as its JSON value. Any thread.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"
#include "daw/plugin_api/plugin_identifier.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

// "bridge", "full", or any other text kept as it is.
struct AraExtensionMode {
    enum class Kind : std::uint8_t { Bridge, Full, Other };
    Kind kind = Kind::Bridge;
    std::string other{}; // the text of an other mode

    bool operator==(const AraExtensionMode&) const = default;
};

// Members kept as read, in byte order of their keys.
using UnknownJsonMembers = std::map<std::string, json::Value>;

struct AraDocumentArchive {
    std::string factory_id{};
    std::string document_archive_id{};
    std::string plugin_name{};
    std::string manufacturer_name{};
    std::string information_url{};
    std::string plugin_version{};
    std::uint64_t byte_length = 0;
    std::string sha256{};
    std::string data_base64{};
    UnknownJsonMembers other_members{};

    bool operator==(const AraDocumentArchive&) const = default;
};

// A version-1 archive, or any other JSON value kept verbatim.
using AraDocumentArchivePayload = std::variant<AraDocumentArchive, json::Value>;

inline constexpr std::uint32_t current_ara_binding_schema = 1;

struct AraExtensionBinding {
    std::string id{};
    daw::plugin_api::PluginIdentifier plugin_identifier{};
    std::string instrument_track_id{};
    std::string bridge_audio_track_id{};
    std::string audio_clip_id{};
    AraExtensionMode mode{};
    std::optional<AraDocumentArchivePayload> document_archive{};
    bool enabled = true;
    std::uint32_t schema_version = current_ara_binding_schema;
    UnknownJsonMembers other_members{};

    bool operator==(const AraExtensionBinding&) const = default;
};

// True for an object whose eight text members are strings and whose
// "byteLength" is an integer from 0 up that fits 64 bits; contents unchecked.
[[nodiscard]] bool is_v1_archive_wire_shape(const json::Value& value);

json::ReadResult<AraExtensionMode> read_json(json::Tag<AraExtensionMode>, const json::Value& value,
                                             const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const AraExtensionMode& record);
json::ReadResult<AraDocumentArchivePayload> read_json(json::Tag<AraDocumentArchivePayload>, const json::Value& value,
                                                      const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const AraDocumentArchivePayload& record);
json::ReadResult<AraExtensionBinding> read_json(json::Tag<AraExtensionBinding>, const json::Value& value,
                                                const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const AraExtensionBinding& record);

} // namespace korvanel::project

// Its list is compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::AraExtensionBinding>;
