/*
 * Brings the audio engine in line with a requested configuration using the smallest step that does
 * it: nothing, a routing change, or a restart. A transition copies the last compiled routing and a
 * snapshot of the engine, chooses the target device, compiles a new routing and lets decide pick
 * the step. The routing is stored only after that step succeeded, so an error leaves the previous
 * one as the basis for the next transition. A reconnect pin, carried from one compiled routing to
 * the next, remembers a lost device while the request is for the system default.
 */
#include "korvanel/audio_engine/engine_config_transition.hpp"

#include <algorithm>

#include "daw/core/fatal_invariant.hpp"

namespace korvanel::audio_engine {

using daw::audio_api::OutputPortTable;
using daw::audio_graph::AudioDeviceInventory;
using daw::mixer::LogicalOutputRoute;
using daw::mixer::LogicalOutputRouting;
using Kind = EngineConfigTransitionKind;

namespace {

// True only for a recorded route that failed because its device was missing; no route at all, or
// another reason, does not count as lost.
bool lost_device(const std::optional<RouteState<AudioDeviceId>>& route) {
    return route && route->unavailable == DeviceRoutingReason::DeviceUnavailable;
}

bool same_route(const LogicalOutputRoute& a, const LogicalOutputRoute& b) {
    return a.source.kind == b.source.kind && a.source.track_id == b.source.track_id &&
           a.source.index == b.source.index && a.port == b.port;
}

// Order counts: the same routes listed in another order are treated as a change.
bool same_routing(const LogicalOutputRouting& a, const LogicalOutputRouting& b) {
    return std::ranges::equal(a, b, same_route);
}

// The engine plays something else than the new routing and bindings would.
bool routing_changed(const RunningEngineSnapshot& running, const EngineConfigRequest& request,
                     const CompiledDeviceRouting& routing) {
    return !same_routing(running.output_routing, request.logical_routing) ||
           !(running.output_port_table == OutputPortTable(routing.output_bindings));
}

// The running engine already is what the request asks for, wide enough for its ports.
bool unchanged(const RunningEngineSnapshot& running, const EngineConfigRequest& request,
               const std::optional<AudioDeviceId>& target, const AudioDeviceInventory& inventory) {
    if (request.requested_config != running.requested_config) return false;
    if (request.requested_output_device != running.requested_device_id) return false;
    // An empty target never equals a device id, so it also counts as a change.
    if (target != running.resolved_device_id) return false;
    const std::uint16_t required = DeviceRoutingCompiler::required_output_channels(
        request.output_ports, request.mapping, request.allowlist, running.resolved_device_id);
    const auto* device = inventory.output(running.resolved_device_id);
    // A restart is worth it only if it can gain the missing channels. With 2 channels open and 6
    // required, a device offering 8 gives false and leads to a restart, while one offering 4, or
    // one not listed, gives true.
    return required <= running.device_config.channels || device == nullptr || device->max_channels < required;
}

// The tests run from the strongest reason to the weakest: a missing target rules out a restart, a
// dead or outdated engine forces one, and only an engine that can stay is checked for routing
// differences.
Kind decide(const std::optional<RunningEngineSnapshot>& running, const EngineConfigRequest& request,
            const std::optional<AudioDeviceId>& target, const AudioDeviceInventory& inventory,
            const CompiledDeviceRouting& previous, const CompiledDeviceRouting& routing) {
    if (!target || inventory.output(*target) == nullptr) return Kind::TargetUnavailable;
    // The device the previous routing had lost is usable again under the same id. This restarts
    // even if the snapshot still reports a live stream.
    const bool came_back = lost_device(previous.output_device_route) && routing.output_device_route &&
                           routing.output_device_route->active() &&
                           routing.output_device_route->target == previous.output_device_route->target;
    if (came_back || !running || !running->stream_alive) return Kind::Restart;
    if (!unchanged(*running, request, target, inventory)) return Kind::Restart;
    return routing_changed(*running, request, routing) ? Kind::ApplyRouting : Kind::Keep;
}

std::expected<void, std::string> apply_routing(AudioEngineState& state, const EngineConfigRequest& request,
                                               const CompiledDeviceRouting& routing) {
    return state.apply_output_routing(request.logical_routing, OutputPortTable(routing.output_bindings));
}

void store(AudioEngineState& state, const CompiledDeviceRouting& routing) {
    state.compiled_routing()->store(routing);
    state.input_port_table()->store(daw::audio_graph::InputPortTable(routing.input_bindings));
    state.routing_diagnostics()->store(routing.diagnostics);
    // Emptied on every store, also when the engine is kept, so no entry outlives the input port
    // table it was recorded under.
    state.last_input_per_track()->store({});
}

} // namespace

// Used before a transition to decide what to do, and again after a restart with the device really
// opened. The requested device, the pin and the command diagnostics are added here because the
// compiler is not given them.
CompiledDeviceRouting compile_engine_config(const DeviceRoutingCompiler& compiler, const EngineConfigRequest& request,
                                            const AudioDeviceInventory& inventory,
                                            std::optional<ActiveOutputDevice> active,
                                            std::optional<AudioDeviceId> target,
                                            std::optional<SystemDefaultReconnectPin> pin) {
    CompiledDeviceRouting routing = compiler.compile({request.output_ports, request.input_ports, request.mapping,
                                                      inventory, request.allowlist, std::move(active),
                                                      std::move(target)});
    routing.requested_output_device = RequestedOutputDevice::of(request.requested_output_device);
    routing.system_default_reconnect_pin = std::move(pin);
    // Appended after the compiler's own diagnostics, which keep their place at the front.
    routing.diagnostics.insert(routing.diagnostics.end(), request.command_diagnostics.begin(),
                               request.command_diagnostics.end());
    return routing;
}

// The engine pointer is used only inside the callback; callers work on the snapshot afterwards. An
// absent engine gives an empty result.
std::optional<RunningEngineSnapshot> running_engine_snapshot(const AudioEngineState& state) {
    return state.with_engine([](const AudioEngine* engine) -> std::optional<RunningEngineSnapshot> {
        if (engine == nullptr) return std::nullopt;
        return RunningEngineSnapshot{engine->resolved_device_id(), engine->output_routing(),
                                     engine->requested_device_id(), engine->output_port_table(),
                                     engine->requested_config(), engine->device_config(), engine->stream_alive()};
    });
}

// Decides whether a lost device should be waited for instead of following the system default.
// Example: A was in use, vanishes, and the default becomes B, giving the pin {A, B}. If A returns
// while the default is still B, the pin holds and A is targeted. If the default has moved to
// something else by then, the pin is dropped and the default is followed.
std::optional<SystemDefaultReconnectPin> system_default_reconnect_pin_for_transition(
    const RunningEngineSnapshot* running, const std::optional<AudioDeviceId>& requested_output_device,
    const std::optional<AudioDeviceId>& system_default_output_device, const AudioDeviceInventory& inventory,
    const CompiledDeviceRouting& previous) {
    // An explicitly chosen device needs no pin, as it stays the target by itself.
    if (requested_output_device) return std::nullopt;
    if (previous.requested_output_device.is_system_default()) {
        if (const auto& pin = previous.system_default_reconnect_pin) {
            // While the device is missing, the pin is renewed with the current default, so the
            // comparison below is made against the last default seen before the return.
            if (inventory.output(pin->device_id) == nullptr) {
                return SystemDefaultReconnectPin{pin->device_id, system_default_output_device};
            }
            if (system_default_output_device == pin->system_default_device_id) return pin;
            return std::nullopt;
        }
        // The loss is already recorded in the previous routing but has no pin yet; lost_device
        // guarantees that the route exists.
        if (lost_device(previous.output_device_route)) {
            return SystemDefaultReconnectPin{previous.output_device_route->target, system_default_output_device};
        }
    }
    // Catches a loss that the previous routing does not show: the engine followed the default, and
    // its stream has died or its device has left the inventory.
    if (running != nullptr && !running->requested_device_id &&
        (!running->stream_alive || inventory.output(running->resolved_device_id) == nullptr)) {
        return SystemDefaultReconnectPin{running->resolved_device_id, system_default_output_device};
    }
    return std::nullopt;
}

std::expected<EngineConfigTransitionResult, std::string> reconcile_engine_config_transition(
    AudioEngineState& state, const EngineConfigRequest& request, AudioDeviceInventory& inventory,
    const std::optional<AudioDeviceId>& system_default_output_device, const DeviceRoutingCompiler& compiler,
    AudioEngineDeviceRuntime& devices, const EngineConfigTransitionServices& services) {
    // Copied before the store at the end overwrites it; the pin, the decision and the device to
    // open all depend on the earlier routing.
    const CompiledDeviceRouting previous = state.compiled_routing()->copy();
    const std::optional<RunningEngineSnapshot> running = running_engine_snapshot(state);

    // A device that is no longer listed is deliberately not added back, since its absence is what
    // marks it as lost further down.
    if (running && inventory.output(running->resolved_device_id) != nullptr) {
        inventory.upsert_output(running->resolved_device_id, running->device_config.channels);
    }

    const auto& requested = request.requested_output_device;
    std::optional<SystemDefaultReconnectPin> pin = system_default_reconnect_pin_for_transition(
        running ? &*running : nullptr, requested, system_default_output_device, inventory, previous);
    std::optional<AudioDeviceId> target;
    // Precedence: the explicit request, then the pinned device, then the system default. With no
    // default known, an engine that was following it keeps its present device as the target.
    if (requested) {
        target = requested;
    } else if (pin) {
        target = pin->device_id;
    } else if (system_default_output_device) {
        target = system_default_output_device;
    } else if (running && !running->requested_device_id) {
        target = running->resolved_device_id;
    }

    std::optional<ActiveOutputDevice> active;
    // The compiler is told of an active device only if the engine runs on the target and that
    // device is still listed.
    if (running && target && *target == running->resolved_device_id && inventory.output(*target) != nullptr) {
        active = ActiveOutputDevice{running->resolved_device_id, running->device_config.channels};
    }

    CompiledDeviceRouting routing = compile_engine_config(compiler, request, inventory, active, target, pin);

    const Kind kind = decide(running, request, target, inventory, previous, routing);
    switch (kind) {
    case Kind::Keep: break;
    case Kind::ApplyRouting:
        if (auto applied = apply_routing(state, request, routing); !applied) return std::unexpected(applied.error());
        break;
    case Kind::TargetUnavailable:
        // The engine stays on its present device while the target is missing, but still receives
        // changed routing. Without an engine, only the compiled routing is stored.
        if (running && routing_changed(*running, request, routing)) {
            if (auto applied = apply_routing(state, request, routing); !applied) {
                return std::unexpected(applied.error());
            }
        }
        break;
    case Kind::Restart: {
        // Left empty when the system default is simply followed, so the restart opens without a
        // device id and learns it from the engine.
        std::optional<AudioDeviceId> device_to_open;
        if (requested) {
            device_to_open = requested;
        } else if (pin) {
            device_to_open = pin->device_id;
        } else if (lost_device(previous.output_device_route)) {
            // No pin remains, yet the previous route was lost, so the target is opened by its id.
            device_to_open = target;
        }
        if (!services.restart) daw::core::fatal_invariant("engine configuration transition without a restart service");
        auto restarted =
            services.restart(EngineRestartRequest{request, std::move(device_to_open), inventory, pin, devices});
        // Returns before the store, so the previous compiled routing stays in the state.
        if (!restarted) return std::unexpected(std::move(restarted.error()));
        // Replaces the routing compiled above, which was made before the device was opened and may
        // not match its final width.
        routing = std::move(*restarted);
        break;
    }
    }

    // Reached by Keep and TargetUnavailable too, because diagnostics and the pin can change
    // without touching the engine.
    store(state, routing);
    return EngineConfigTransitionResult{kind, std::move(routing)};
}

} // namespace korvanel::audio_engine
