#pragma once
// The four state commands of a live plug-in instance: "plugin_instance_get_state",
// "plugin_instance_get_controller_state", "plugin_instance_get_state_bundle"
// and "plugin_instance_set_state". None calls the plug-in itself: each queues
// a request for the engine's plug-in control worker, which borrows the
// instance from the audio thread between two blocks, and waits at most 5 s
// for the reply ("audio io error: plugin control timed out: {}" past that,
// the instance going back to its slot once the plug-in answers). A failed
// command changes nothing and is not retried.
//
// Each holds the engine lifecycle lock for reading and the instance map's
// operation lock from its start until the reply (so a restart or a reset
// cannot tear the worker down meanwhile), but the engine state lock only
// while it queues: the engine and the mixer commands go on during the wait.
// They run on a pool thread, never on the main thread (that stops the
// process). Errors are texts.

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"
#include "daw/core/json_write.hpp"
#include "daw/plugin_api/plugin_identifier.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace korvanel::ui::plugin_commands {

namespace json = daw::core::json;

// How long a command waits for the control worker's reply.
inline constexpr std::chrono::milliseconds kPluginStateReplyWait{5000};

// References to the application's shared state, which outlives every request.
struct PluginStateServices {
    audio_engine::AudioEngineState& engine_state;
    plugin_runtime::PluginInstanceMap& instance_map;
    const daw::audio_api::MainThreadDispatcher& main_thread;
};

// {"stateBase64", "controllerStateBase64"}; an empty component state is "".
struct PluginStateBundleResponse {
    std::string state_base64;
    std::optional<std::string> controller_state_base64; // null without a separate, non-empty controller state
    friend bool operator==(const PluginStateBundleResponse&, const PluginStateBundleResponse&) = default;
};
void write_json(json::JsonWriter& writer, const PluginStateBundleResponse& response);

// The component state as Base64.
[[nodiscard]] std::expected<std::string, std::string> plugin_instance_get_state(const PluginStateServices& services,
                                                                                const std::string& instance_id);
// The controller state as Base64; none without a separate one, or an empty one.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> plugin_instance_get_controller_state(
    const PluginStateServices& services, const std::string& instance_id);
// Refused unless the live instance is still exactly `expected_identifier`.
[[nodiscard]] std::expected<PluginStateBundleResponse, std::string> plugin_instance_get_state_bundle(
    const PluginStateServices& services, const std::string& instance_id,
    const daw::plugin_api::PluginIdentifier& expected_identifier);
// The target is resolved before the chunk is decoded ("invalid base64 chunk: {}").
[[nodiscard]] std::expected<void, std::string> plugin_instance_set_state(const PluginStateServices& services,
                                                                         const std::string& instance_id,
                                                                         const std::string& chunk_base64);

} // namespace korvanel::ui::plugin_commands
