#pragma once
// The engine restart a new configuration asks for: under the plug-in
// runtime's operation lock it closes the editor windows and views, takes
// the running engine out of the state, tears its runtime down and opens the
// new engine (once more, wider, when the ports mapped onto the device opened
// need more channels), recompiles the routing on the device really opened,
// installs the output routing and the project runtime, stores the engine and
// raises the engine epoch. When it fails after the old engine was taken, the
// old engine's configuration is opened once more so the user keeps sound; the
// answer is still the new configuration's error (with the reopen's appended
// when that fails too, and then no engine runs).
// Runs on the configuration command's thread under the lifecycle write lock.
// Calling it on the main thread stops the process: the teardown waits for a
// job on the main thread.

#include <expected>
#include <memory>
#include <string>

#include "daw/audio_api/main_thread_dispatcher.hpp"
#include "daw/engine/meter_registry.hpp"
#include "daw/engine/panic_monitor.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/compiled_device_routing.hpp"
#include "korvanel/audio_engine/engine_config_transition.hpp"
#include "korvanel/audio_engine/engine_restart.hpp"
#include "korvanel/audio_engine/mixer_input_source_factory.hpp"

namespace korvanel::audio_engine {

// Everything a restart reaches besides its request; all required except `meters`.
struct EngineConfigRestartServices {
    std::shared_ptr<AudioEngineState> state;
    std::shared_ptr<RestartServices> plugins;
    std::shared_ptr<daw::engine::PanicMonitorRegistry> panic_monitors;
    std::shared_ptr<RealMixerInputSourceFactory> inputs;
    std::shared_ptr<daw::engine::MeterRegistry> meters; // null: the new runtime gets no meters
    std::shared_ptr<const daw::audio_api::MainThreadDispatcher> main_thread;
};

// The routing recompiled on the device opened, or the failed step's text:
// the window registry's, "audio engine restart: {}", "audio engine
// channel-width reopen: {}", "audio routing apply: {}" or the reseed's.
[[nodiscard]] std::expected<CompiledDeviceRouting, std::string> restart_engine_for_config(
    const EngineConfigRestartServices& services, const EngineRestartRequest& request);

// The configuration transition's services over `restart_engine_for_config`.
// An incomplete set of services is a broken invariant.
[[nodiscard]] EngineConfigTransitionServices engine_config_transition_services(EngineConfigRestartServices services);

} // namespace korvanel::audio_engine
