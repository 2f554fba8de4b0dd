#pragma once
// The body of "audio_set_engine_config": turns the decoded configuration into
// the logical output routing, the device mapping, the allowlist and the ports
// to compile (refusing duplicate sources and descriptors), takes the device
// inventory, runs the configuration transition and answers the routing
// diagnostics and, when the engine restarted, the plug-in instances that went
// with the old engine. Holds the lifecycle lock for writing for its whole run, so a
// second configuration waits for the first. A task-pool thread, never the
// main thread (a restart waits for it). Errors are texts; a failure before the
// transition changes nothing.

#include <expected>
#include <string>
#include <vector>

#include "korvanel/audio_commands/engine_config_input.hpp"
#include "korvanel/audio_engine/audio_engine_device_runtime.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/compiled_device_routing.hpp"
#include "korvanel/audio_engine/engine_config_transition.hpp"

namespace korvanel::audio_commands {

// A plug-in instance the engine restart dropped, for the user interface to create again.
struct DroppedPluginInstanceDto {
    std::string instance_id;
    std::string track_id;
    friend bool operator==(const DroppedPluginInstanceDto&, const DroppedPluginInstanceDto&) = default;
};

constexpr auto json_fields(json::Tag<DroppedPluginInstanceDto>) {
    return json::fields<DroppedPluginInstanceDto>("struct DroppedPluginInstanceDto",
                                                  json::required("instanceId", &DroppedPluginInstanceDto::instance_id),
                                                  json::required("trackId", &DroppedPluginInstanceDto::track_id));
}

struct AudioEngineConfigResult {
    std::vector<audio_engine::AudioRoutingDiagnosticDto> routing_diagnostics;
    // Every live instance when the configuration restarted the engine; else empty.
    std::vector<DroppedPluginInstanceDto> dropped_plugin_instances;
    friend bool operator==(const AudioEngineConfigResult&, const AudioEngineConfigResult&) = default;
};

constexpr auto json_fields(json::Tag<AudioEngineConfigResult>) {
    return json::fields<AudioEngineConfigResult>(
        "struct AudioEngineConfigResult",
        json::required("routingDiagnostics", &AudioEngineConfigResult::routing_diagnostics),
        json::required("droppedPluginInstances", &AudioEngineConfigResult::dropped_plugin_instances));
}

// The request the transition takes, with the "unmapped" diagnostics of the
// ports that have no usable descriptor; or the duplicate's text.
[[nodiscard]] std::expected<audio_engine::EngineConfigRequest, std::string> engine_config_request(
    const EngineConfigInput& config);

[[nodiscard]] std::expected<AudioEngineConfigResult, std::string> audio_set_engine_config(
    audio_engine::AudioEngineState& state, const EngineConfigInput& config,
    audio_engine::AudioEngineDeviceRuntime& device_runtime,
    const audio_engine::EngineConfigTransitionServices& services);

} // namespace korvanel::audio_commands
