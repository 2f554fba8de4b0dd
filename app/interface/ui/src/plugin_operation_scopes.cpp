/*
 * Works out from a command's payload which tracks and instances it touches, so that the operation
 * lanes can tell which commands must wait for each other. Each scope function reads the ids out of
 * the JSON payload and, where an instance is named, looks up its current track in the window
 * registry. When the needed ids cannot be found the scope is returned empty, which overlaps every
 * other scope: an unclear command waits for all earlier ones and holds back all later ones.
 */
#include "korvanel/ui/plugin_operation_scopes.hpp"

#include "korvanel/plugin_window/plugin_window_context.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/stable_hash.hpp"

#include <optional>
#include <string>

namespace korvanel::ui {
namespace {

namespace json = daw::core::json;

// The text members of the payload object, or nothing when it is none.
std::optional<json::Value> payload_object(const shell::CommandPayload& payload) {
    const auto* text = std::get_if<shell::JsonPayload>(&payload);
    if (text == nullptr) return std::nullopt;
    auto parsed = json::parse(text->text);
    // Text that does not parse and JSON that is not an object end the same way, so callers handle
    // one empty result.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

std::optional<std::string> text_member(const json::Value& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

// The track the live instance's editor entry names.
std::optional<std::string> track_of_instance(const shell::AppHandle& app, const std::string& instance_id) {
    const auto windows = app.try_state<plugin_window::PluginWindowContext>();
    if (!windows || !windows->registry) return std::nullopt;
    // The registry is keyed by a 64-bit hash of the id, and two different ids can share a hash.
    // The full id is therefore compared on the next line before the entry's track is trusted.
    const auto entry = windows->registry->get(daw::core::AudioSourceId{daw::core::stable_hash_u64(instance_id)});
    if (!entry || entry->instance_id != instance_id) return std::nullopt;
    return entry->track_id;
}

} // namespace

PluginOperationScope track_operation_scope(const shell::AppHandle&, const shell::CommandPayload& payload) {
    const auto object = payload_object(payload);
    const auto track = object ? text_member(*object, "trackId") : std::nullopt;
    PluginOperationScope scope;
    if (track) scope.add_track(*track);
    return scope;
}

PluginOperationScope instance_operation_scope(const shell::AppHandle& app, const shell::CommandPayload& payload) {
    const auto object = payload_object(payload);
    const auto instance = object ? text_member(*object, "instanceId") : std::nullopt;
    const auto track = instance ? track_of_instance(app, *instance) : std::nullopt;
    PluginOperationScope scope;
    // An instance without a known track gets the empty scope, not one with the instance alone,
    // which would let it run beside work on its track.
    if (!track) return scope;
    scope.add_instance(*instance);
    scope.add_track(*track);
    return scope;
}

PluginOperationScope creation_operation_scope(const shell::AppHandle& app, const shell::CommandPayload& payload) {
    const auto object = payload_object(payload);
    const auto track = object ? text_member(*object, "trackId") : std::nullopt;
    PluginOperationScope scope;
    if (!track) return scope;
    scope.add_track(*track);
    // A blank or missing id is made up by the creation: nothing sent before can name it.
    if (const auto instance = text_member(*object, "instanceId")) {
        scope.add_instance(*instance);
        // The id may already belong to a live instance on another track. With trackId "A" and that
        // instance on "B", the scope covers the instance, "A" and "B".
        if (const auto replaced = track_of_instance(app, *instance)) scope.add_track(*replaced);
    }
    return scope;
}

} // namespace korvanel::ui
