#pragma once
// Deterministic ids for the logical ports made from a legacy document's
// hardware routing: a project identity, the port's owner and, for ports that
// stay unmapped, a SHA-256 digest of everything the document said about the
// endpoint, taken over the canonical JSON text (no white space, members sorted
// by key bytes, numbers as the document writer writes them). Loading the same
// document twice gives the same ids. Pure functions, any thread; never fail.

#include "korvanel/persistence/device_routing_patch.hpp"

#include "daw/core/json_error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::persistence {

namespace json = daw::core::json;

[[nodiscard]] std::string canonical_json(const json::Value& value);

// The first `digits` (24 or 32) lower-case hex digits of SHA-256(text).
[[nodiscard]] std::string sha256_prefix(std::string_view text, std::size_t digits);

// "project:{id}" for a snapshot whose root has a non-empty text "id", else
// "raw:" + the 32-digit prefix of the canonical snapshot.
[[nodiscard]] std::string project_identity(const json::Value& snapshot);

// "legacy:v1:in:" + 24 digits over identity, NUL, "track:", track id.
[[nodiscard]] std::string scoped_input_port_id(std::string_view identity, std::string_view track_id);
// "legacy:v1:out:" + 24 digits over identity, NUL, "owner:", owner id.
[[nodiscard]] std::string scoped_output_port_id(std::string_view identity, std::string_view owner_id);

// 24 digits over {"direction", "scope": identity, "ownerId", "layout" (or
// {"state": "invalid"} without one), "legacyEndpoint": {"device", "channels"}}.
[[nodiscard]] std::string unresolved_port_digest(std::string_view direction, std::string_view identity,
                                                 std::string_view owner_id,
                                                 const std::optional<MigratedAudioPortLayout>& layout,
                                                 json::Value device, json::Value channels);

// {"state": "present", "value": value}
[[nodiscard]] json::Value present_legacy_value(json::Value value);
// present_legacy_value of object[key], or of `fallback` when `object` is
// absent, not an object or lacks the key.
[[nodiscard]] json::Value legacy_field_provenance(const json::Value* object, std::string_view key,
                                                  json::Value fallback);

} // namespace korvanel::persistence
