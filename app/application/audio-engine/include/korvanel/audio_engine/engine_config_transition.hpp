#pragma once
// Moves the engine to a new configuration: compiles the configuration against
// the devices present, decides whether the running engine stays as it is,
// only takes the new output routing, stays on its device because the wanted
// one is absent, or must be restarted, does that, stores the compiled
// routing, input bindings and diagnostics in the engine state and empties its
// per-track input cache. It also keeps the pin that holds an engine following
// the system default on the device it lost. The restart itself is reached
// through `EngineRestart` (`engine_config_restart.hpp` holds the real one).
// Runs on the configuration command's thread, whose caller holds the
// lifecycle lock for writing; the state's part locks are taken one at a time.
// Failures are the texts of the step that failed.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daw/audio_api/output_port.hpp"
#include "daw/audio_device/audio_device_info.hpp"
#include "daw/audio_graph/audio_device_inventory.hpp"
#include "daw/mixer/hardware_routing.hpp"
#include "korvanel/audio_engine/audio_engine_device_runtime.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/compiled_device_routing.hpp"
#include "korvanel/audio_engine/device_routing_compiler.hpp"
#include "korvanel/audio_engine/engine_restart.hpp"

namespace korvanel::audio_engine {

using daw::audio_device::DeviceConfig;

// The running engine as the transition compares it, read under the engine lock.
struct RunningEngineSnapshot {
    AudioDeviceId resolved_device_id;
    daw::mixer::LogicalOutputRouting output_routing;
    std::optional<AudioDeviceId> requested_device_id; // none: opened on the system default
    daw::audio_api::OutputPortTable output_port_table;
    DeviceConfig requested_config;
    DeviceConfig device_config; // its channel count is the open channel count
    bool stream_alive = false;
};

// None when no engine runs.
[[nodiscard]] std::optional<RunningEngineSnapshot> running_engine_snapshot(const AudioEngineState& state);

enum class EngineConfigTransitionKind : std::uint8_t { Keep = 0, ApplyRouting = 1, TargetUnavailable = 2, Restart = 3 };

// One configuration as the command built it.
struct EngineConfigRequest {
    std::optional<AudioDeviceId> requested_output_device; // none: the system default output
    DeviceConfig requested_config;                        // always 2 channels
    daw::mixer::LogicalOutputRouting logical_routing;
    std::vector<OutputPortDescriptor> output_ports;
    std::vector<InputPortDescriptor> input_ports;
    daw::audio_graph::DeviceRoutingMapping mapping;
    daw::audio_graph::DeviceEndpointAllowlist allowlist;
    std::vector<DeviceRoutingDiagnostic> command_diagnostics; // ports without a descriptor
};

// `request` compiled on the devices of `inventory` (`active` the output the
// engine has open, `target` the output device aimed at), carrying the
// requested device, `pin` and, after the compiler's own, the command's
// diagnostics.
[[nodiscard]] CompiledDeviceRouting compile_engine_config(const DeviceRoutingCompiler& compiler,
                                                          const EngineConfigRequest& request,
                                                          const daw::audio_graph::AudioDeviceInventory& inventory,
                                                          std::optional<ActiveOutputDevice> active,
                                                          std::optional<AudioDeviceId> target,
                                                          std::optional<SystemDefaultReconnectPin> pin);

// What a restart opens and how it recompiles on the device it really opened.
struct EngineRestartRequest {
    const EngineConfigRequest& config;
    std::optional<AudioDeviceId> device_to_open; // none: the system default output
    daw::audio_graph::AudioDeviceInventory& inventory; // the restart refreshes it
    std::optional<SystemDefaultReconnectPin> pin;
    AudioEngineDeviceRuntime& devices; // where the inventory came from; opens the engine
};

// Tears the running engine down and opens one for the request; gives the
// routing recompiled on the device opened (requested device, pin and command
// diagnostics set), or the restart's error text.
using EngineRestart = std::function<std::expected<CompiledDeviceRouting, std::string>(const EngineRestartRequest&)>;

struct EngineConfigTransitionServices {
    EngineRestart restart;
    // The plug-in instances a restart would drop; none known when null.
    std::function<std::vector<LivePluginInstance>()> live_plugin_instances;
};

struct EngineConfigTransitionResult {
    EngineConfigTransitionKind kind = EngineConfigTransitionKind::Keep;
    CompiledDeviceRouting routing; // as stored
};

// `inventory` and the system default are those `devices` listed; the
// inventory is raised to what the running engine really opened.
[[nodiscard]] std::expected<EngineConfigTransitionResult, std::string> reconcile_engine_config_transition(
    AudioEngineState& state, const EngineConfigRequest& request, daw::audio_graph::AudioDeviceInventory& inventory,
    const std::optional<AudioDeviceId>& system_default_output_device, const DeviceRoutingCompiler& compiler,
    AudioEngineDeviceRuntime& devices, const EngineConfigTransitionServices& services);

// The pin the next routing keeps: none when a device is requested; else
// renewed, kept, dropped or made after the previous routing and the devices
// present.
[[nodiscard]] std::optional<SystemDefaultReconnectPin> system_default_reconnect_pin_for_transition(
    const RunningEngineSnapshot* running, const std::optional<AudioDeviceId>& requested_output_device,
    const std::optional<AudioDeviceId>& system_default_output_device,
    const daw::audio_graph::AudioDeviceInventory& inventory, const CompiledDeviceRouting& previous);

} // namespace korvanel::audio_engine
