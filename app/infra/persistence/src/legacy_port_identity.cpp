/*
 * Derives repeatable names for the ports of older documents by hashing. A snapshot is first
 * reduced to an identity, which the port ids and the digest of an unresolved port then mix in, so
 * the same track id under two different identities hashes differently. Two helpers wrap a legacy
 * value with a state marker.
 */
#include "korvanel/persistence/legacy_port_identity.hpp"

#include "korvanel/persistence/sha256_hex.hpp"

#include "daw/core/json_write.hpp"

namespace korvanel::persistence {

std::string canonical_json(const json::Value& value) {
    // The compact writer already gives the canonical form of a parsed tree:
    // members in byte order of their keys, integers as the text wrote them,
    // other numbers in the document writer's shortest form.
    return json::to_compact_json(value);
}

// The min keeps resize from padding with null characters when more digits are asked for than the
// hash has.
std::string sha256_prefix(std::string_view text, std::size_t digits) {
    std::string hex = sha256_hex(text);
    hex.resize(std::min(digits, hex.size()));
    return hex;
}

// A non-empty string id is used as it stands. Otherwise, as for a numeric id, the identity hashes
// the whole content, so an edit anywhere in the snapshot changes it.
std::string project_identity(const json::Value& snapshot) {
    if (snapshot.is_object()) {
        if (const auto id = snapshot.find("id"); id != snapshot.end() && id->is_string()) {
            const auto& text = id->get_ref<const std::string&>();
            if (!text.empty()) return std::string("project:") + text;
        }
    }
    return std::string("raw:") + sha256_prefix(canonical_json(snapshot), 32);
}

namespace {

std::string scoped_port_id(std::string_view prefix, std::string_view identity, std::string_view scope,
                           std::string_view id) {
    // Identity "project:p1" and track "t1" hash as "project:p1", a null character, then
    // "track:t1". Changing these bytes would change the ids.
    std::string input(identity);
    input += '\0';
    input += scope;
    input += id;
    std::string port(prefix);
    port += sha256_prefix(input, 24);
    return port;
}

} // namespace

std::string scoped_input_port_id(std::string_view identity, std::string_view track_id) {
    return scoped_port_id("legacy:v1:in:", identity, "track:", track_id);
}

std::string scoped_output_port_id(std::string_view identity, std::string_view owner_id) {
    return scoped_port_id("legacy:v1:out:", identity, "owner:", owner_id);
}

std::string unresolved_port_digest(std::string_view direction, std::string_view identity, std::string_view owner_id,
                                   const std::optional<MigratedAudioPortLayout>& layout, json::Value device,
                                   json::Value channels) {
    json::Value description = json::Value::object();
    description["direction"] = std::string(direction);
    description["scope"] = std::string(identity);
    description["ownerId"] = std::string(owner_id);
    // A missing layout is hashed as a state of its own, so it still gives a digest.
    description["layout"] = layout ? layout->to_json_value() : json::Value{{"state", "invalid"}};
    description["legacyEndpoint"] = json::Value{{"device", std::move(device)}, {"channels", std::move(channels)}};
    return sha256_prefix(canonical_json(description), 24);
}

json::Value present_legacy_value(json::Value value) {
    json::Value legacy = json::Value::object();
    legacy["state"] = "present";
    legacy["value"] = std::move(value);
    return legacy;
}

// A stored null counts as found and is kept; the fallback serves a null pointer, a non-object or
// an absent key.
json::Value legacy_field_provenance(const json::Value* object, std::string_view key, json::Value fallback) {
    if (object != nullptr && object->is_object()) {
        if (const auto found = object->find(key); found != object->end()) return present_legacy_value(*found);
    }
    return present_legacy_value(std::move(fallback));
}

} // namespace korvanel::persistence
