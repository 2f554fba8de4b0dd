#pragma once
// The shared state registered before the application runs, in the fixed order
// commands and workers rely on: the engine worker's handle, the audio engine
// state and the device list cache, the MCP bridge state, recovery sessions,
// the project save gate, the VST3 host and the ARA bridge host over it, the
// ARA archive capture port (over the bridge registry registered before it), the
// meter and panic monitor registries, the recording latency registry, the
// mixer input source factory over the device input hub, the runtime
// handles and the export commands' state (the other rows join at their
// places as their types appear). The shared `Vst3Host` is created before the
// first registration. Two exit owners are added here, so they run after the
// command thread has stopped: the MCP bridge stops, then the audio engine
// (its stream ends and what its audio thread held is released on the main
// thread, every ARA bridge torn down in order) before any registered state is
// released. Main thread, during start-up.

#include "korvanel/audio_engine/audio_backend_factory.hpp"
#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/bootstrap/exit_main_thread_dispatcher.hpp"
#include "korvanel/shell/app_builder.hpp"

#include "daw/plugin_vst3/vst3_host.hpp"

#include <cstdint>
#include <memory>

namespace korvanel::bootstrap {

// The engine rate the device input hub is built for before any engine runs.
inline constexpr std::uint32_t kInitialInputHubSampleRate = 48'000;

shell::AppBuilder& manage_static_state(shell::AppBuilder& builder, const audio_engine::AudioBackendFactory& backends,
                                       std::shared_ptr<ExitMainThreadDispatcher> main_thread);

// Stops the running audio engine, if any, releasing what it holds on the
// calling thread, then releases what the retirement queue held since the exit
// began; the ARA bridges among them are torn down here before it returns (at
// most the host's main-thread wait), with their gates closed first and the
// registry forgotten last. The exit owner of the audio engine; loop thread.
void stop_audio_engine(audio_engine::AudioEngineState& state, const daw::plugin_vst3::Vst3Host& host,
                       ara_bridge_registry::AraBridgeRuntimeRegistry& bridges);

} // namespace korvanel::bootstrap
