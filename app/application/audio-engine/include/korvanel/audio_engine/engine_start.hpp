#pragma once
// The default start of the engine at application start-up, and the reseed
// every freshly started engine gets before any command reaches it: a complete
// replacement mixer with one track-level signal path per effect-chain owner,
// then the stored metronome at the new engine's rate. Control threads (the
// setup step, the engine configuration); both may block on the device.

#include <expected>
#include <memory>
#include <string>

#include "daw/engine/audio_engine.hpp"
#include "daw/engine/meter_registry.hpp"
#include "korvanel/audio_engine/audio_engine_device_runtime.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"

namespace korvanel::audio_engine {

// What the default start asks of the system default output.
[[nodiscard]] OutputOpenRequest default_output_request();

// Holds the lifecycle lock for reading throughout. Opens the default output
// through `runtime`, reseeds it, stores it (dropping any engine held before),
// empties the per-track inputs and raises the epoch. Failures:
// "audio engine start failed: {}" or the reseed's text, the epoch unchanged.
std::expected<void, std::string> start_default(AudioEngineState& state, AudioEngineDeviceRuntime& runtime);

// Puts a started, reseeded engine into the state (dropping any engine held
// before, outside the slot), empties the per-track inputs and counts the start.
void store_started_engine(AudioEngineState& state, std::unique_ptr<daw::engine::AudioEngine> engine);

// Sends `engine` a project runtime for the sorted effect-chain owners of the
// state's registry (with the bus meters when `meters` is given), then the
// stored metronome. Failure: "audio project runtime reseed: {}".
std::expected<void, std::string> reseed_started_engine_project_runtime(AudioEngineState& state,
                                                                      daw::engine::AudioEngine& engine,
                                                                      daw::engine::MeterRegistry* meters);

} // namespace korvanel::audio_engine
