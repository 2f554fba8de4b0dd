/*
 * Replaces the running engine with one opened for a new configuration, and goes back to the
 * previous configuration when that fails. The restart closes editor windows, takes the old engine
 * out of the state, tears it down, opens the new one, compiles the routing against the device
 * really opened and installs the result. Both the new engine and the fallback pass through the
 * same install step, so an engine is stored only after it has its routing and project runtime.
 * Errors travel as text, prefixed with the step that failed.
 */
#include "korvanel/audio_engine/engine_config_restart.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "daw/core/fatal_invariant.hpp"
#include "korvanel/audio_engine/engine_start.hpp"

namespace korvanel::audio_engine {

using daw::audio_api::OutputPortTable;
using daw::audio_graph::AudioDeviceInventory;

namespace {

using Opened = std::expected<std::unique_ptr<AudioEngine>, std::string>;

// What the engine taken out was opened with, to open it again when the new
// configuration cannot be.
struct PreviousEngine {
    OutputOpenRequest request;
    daw::mixer::LogicalOutputRouting routing;
    OutputPortTable port_table;
};

// Keeps the requested configuration as it was asked for, but sets the open width to what the
// engine really had. An engine asked for 2 channels and later widened to 6 is reopened with 6.
PreviousEngine previous_of(const AudioEngine& engine) {
    DeviceConfig open = engine.requested_config();
    open.channels = engine.device_config().channels;
    return {{engine.requested_device_id(), engine.resolved_device_id(), engine.requested_config(), open},
            engine.output_routing(),
            engine.output_port_table()};
}

// The channels `device` must open for the ports mapped onto it, when it has
// them; none when it lacks them or is not listed.
std::optional<std::uint16_t> channels_for_ports(const EngineConfigRequest& config,
                                                const AudioDeviceInventory& inventory, const AudioDeviceId& device) {
    const std::uint16_t required =
        DeviceRoutingCompiler::required_output_channels(config.output_ports, config.mapping, config.allowlist, device);
    const auto* listed = inventory.output(device);
    // Nothing is returned rather than a smaller number, so each caller picks its own fallback: the
    // first open takes 2 channels, the width check leaves the engine as it is.
    if (listed == nullptr || listed->max_channels < required) return std::nullopt;
    return required;
}

// Only the configuration to open gets the computed width; the requested one stays untouched,
// because later transitions compare it with the next request. The width never goes below 2, so
// ports needing 1 channel open 2 and ports needing 6 open 6.
OutputOpenRequest open_request(const EngineRestartRequest& request, std::optional<AudioDeviceId> device,
                               std::uint16_t channels) {
    const EngineConfigRequest& config = request.config;
    DeviceConfig open = config.requested_config;
    open.channels = std::max<std::uint16_t>(2, channels);
    return {config.requested_output_device, std::move(device), config.requested_config, open};
}

// Opens without a teardown, for use once restart_after_runtime_teardown has already run. The state
// adopts the engine here because the teardown path, which otherwise does that, is skipped.
Opened open_engine(const EngineConfigRestartServices& services, AudioEngineDeviceRuntime& devices,
                   const OutputOpenRequest& request, std::string_view failure) {
    auto opened = devices.open_silent(request);
    if (!opened) return std::unexpected(std::string(failure) + opened.error().display());
    services.state->adopt(**opened);
    return std::move(*opened);
}

// Routes, reseeds and stores a freshly opened engine, then counts it.
std::expected<void, std::string> install(const EngineConfigRestartServices& services,
                                         std::unique_ptr<AudioEngine> engine, daw::mixer::LogicalOutputRouting routing,
                                         OutputPortTable port_table) {
    // The engine is owned by this function until the last step, so a failed routing or reseed
    // destroys it on return and the state never holds a half-prepared engine.
    AudioEngineState& state = *services.state;
    if (auto applied = engine->apply_output_routing(std::move(routing), std::move(port_table)); !applied) {
        return std::unexpected("audio routing apply: " + applied.error().display());
    }
    if (auto reseeded = reseed_started_engine_project_runtime(state, *engine, services.meters.get()); !reseeded) {
        return reseeded;
    }
    store_started_engine(state, std::move(engine));
    return {};
}

// Steps after the old engine was taken out: teardown and open, the width
// reopen, the recompile and the install.
std::expected<CompiledDeviceRouting, std::string> open_for_config(const EngineConfigRestartServices& services,
                                                                 const EngineRestartRequest& request,
                                                                 std::unique_ptr<AudioEngine> old_engine,
                                                                 std::unique_ptr<WindowRetirementBatch> windows) {
    const EngineConfigRequest& config = request.config;
    // Without a device to open, the port needs cannot be looked up yet, so the first open uses 2
    // channels and the width is settled after the device is known.
    std::uint16_t channels = 2;
    if (request.device_to_open) {
        channels = channels_for_ports(config, request.inventory, *request.device_to_open).value_or(2);
    }
    // The lambda turns the audio error of the teardown path into the text error used by the rest
    // of this function.
    Opened engine = [&]() -> Opened {
        auto opened = restart_after_runtime_teardown(
            std::move(old_engine),
            RuntimeTeardown{std::move(windows), *services.plugins, *services.state, *services.panic_monitors,
                            *services.inputs},
            open_request(request, request.device_to_open, channels), request.devices);
        if (!opened) return std::unexpected("audio engine restart: " + opened.error().display());
        return std::move(*opened);
    }();
    if (!engine) return std::unexpected(std::move(engine.error()));

    // The devices as they are now; a failed listing keeps the old ones.
    if (auto scan = request.devices.inventory()) request.inventory = std::move(scan->inventory);
    // The id comes from the engine, not from the request, since a request without a device only
    // gets a concrete one by opening.
    AudioDeviceId resolved = (*engine)->resolved_device_id();
    request.inventory.upsert_output(resolved, (*engine)->device_config().channels);

    // Checked once: the wider engine is not checked again.
    const std::optional<std::uint16_t> wanted = channels_for_ports(config, request.inventory, resolved);
    // Example: the engine opened with 2 channels, the mapped ports need 6 and the device offers 8,
    // so it is reopened with 6. If the device offers only 4, wanted is empty and the engine stays
    // at 2.
    if (wanted && *wanted > (*engine)->device_config().channels) {
        // Resets the engine pointer inside the expected, so the first stream is gone before the
        // same device is opened again.
        engine->reset();
        engine = open_engine(services, request.devices, open_request(request, resolved, *wanted),
                             "audio engine channel-width reopen: ");
        if (!engine) return std::unexpected(std::move(engine.error()));
        // Read again because the second open produced a new engine, and the routing below must
        // describe that one.
        resolved = (*engine)->resolved_device_id();
        request.inventory.upsert_output(resolved, (*engine)->device_config().channels);
    }

    // Compiled only now, with the device and channel count in use, so the bindings fit the engine
    // that is about to receive them.
    CompiledDeviceRouting routing =
        compile_engine_config(DeviceRoutingCompiler{}, config, request.inventory,
                              ActiveOutputDevice{resolved, (*engine)->device_config().channels}, resolved, request.pin);
    if (auto installed =
            install(services, std::move(*engine), config.logical_routing, OutputPortTable(routing.output_bindings));
        !installed) {
        return std::unexpected(std::move(installed.error()));
    }
    return routing;
}

} // namespace

// Runs on a thread other than the main one and blocks it until the new or the previous engine is
// installed, or both attempts have failed. Success returns the compiled routing, which the caller
// still has to store.
std::expected<CompiledDeviceRouting, std::string> restart_engine_for_config(const EngineConfigRestartServices& services,
                                                                           const EngineRestartRequest& request) {
    if (services.main_thread->is_main_thread()) {
        daw::core::fatal_invariant("engine restart on the main thread: its window retirement waits for that thread");
    }
    // Held to the end, failures included: no plug-in instance comes or goes meanwhile.
    const std::unique_lock operations = services.plugins->lock_instance_operations();
    // Every editor view closes before the engine holding its plug-in is taken.
    auto windows = services.plugins->prepare_window_retirement();
    // Nothing has been taken yet, so this failure leaves the old engine in place.
    if (!windows) return std::unexpected(windows.error().display());

    // From here the state has no engine until install stores one.
    std::unique_ptr<AudioEngine> old_engine = services.state->take_engine();
    std::optional<PreviousEngine> previous;
    // Must be read before the engine is moved into open_for_config, which destroys it.
    if (old_engine) previous = previous_of(*old_engine);

    auto restarted = open_for_config(services, request, std::move(old_engine), std::move(*windows));
    // With no engine before the restart there is nothing to fall back to, so the failure is
    // returned directly.
    if (restarted || !previous) return restarted;

    // Sound on the configuration that played before; the answer stays the failure.
    std::expected<void, std::string> reopened;
    if (Opened engine = open_engine(services, request.devices, previous->request, "audio engine restart: ")) {
        reopened = install(services, std::move(*engine), std::move(previous->routing), std::move(previous->port_table));
    } else {
        reopened = std::unexpected(std::move(engine.error()));
    }
    // When both attempts fail the message carries both reasons, the new configuration's first.
    if (!reopened) {
        return std::unexpected(restarted.error() + "; reopening the previous configuration failed: " +
                               reopened.error());
    }
    // Returning the failure makes the transition stop before its store step, so the stored routing
    // remains the one belonging to the reopened engine.
    return restarted;
}

// Packs the restart and the live instance query into callbacks that own their services. The meters
// are not part of the completeness check, since the reseed accepts a null registry.
EngineConfigTransitionServices engine_config_transition_services(EngineConfigRestartServices services) {
    if (!services.state || !services.plugins || !services.panic_monitors || !services.inputs || !services.main_thread) {
        daw::core::fatal_invariant("engine restart services are incomplete");
    }
    // Copied before the services are moved into the first callback, because the second one needs
    // the plug-in services too.
    std::shared_ptr<const RestartServices> plugins = services.plugins;
    return {[services = std::move(services)](const EngineRestartRequest& request) {
                return restart_engine_for_config(services, request);
            },
            [plugins = std::move(plugins)] { return plugins->live_instances(); }};
}

} // namespace korvanel::audio_engine
