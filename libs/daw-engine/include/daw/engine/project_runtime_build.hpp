#pragma once
// Builds a whole project runtime for a running engine on the calling thread
// (engine start, restart, project load): a new mixer with the engine's
// hardware routing, a metronome at the engine's rate and one track-level
// signal path per listed track, ready to be swapped in with one
// `ReplaceProjectRuntime`. Every allocation of the swap happens here; the
// engine is only read (routing, port table, device config).

#include <span>
#include <string>

#include "daw/engine/audio_engine.hpp"
#include "daw/engine/meter_registry.hpp"
#include "daw/mixer/mixer.hpp"
#include "daw/plugin_host/project_runtime_replacement.hpp"

namespace daw::engine {

// `track_ids` are declared in the order given; callers sort them so that the
// same owners always give the same mixer.
[[nodiscard]] ProjectRuntimeReplacement build_project_runtime_replacement(const AudioEngine& engine,
                                                                          std::span<const std::string> track_ids);

// Installs the master meter, then the return bus meters 0 to 15 and the
// folder bus meters 0 to 15, straight into a mixer that is not yet swapped in.
void attach_project_runtime_meters(mixer::Mixer& mixer, MeterRegistry& meters);

} // namespace daw::engine
