/*
 * Starts an engine on the default request and provides the last steps that a restart shares with
 * it. The order is open, adopt, reseed, store: the engine gets its project runtime while still
 * owned by the caller, so a failure destroys it before the state holds it.
 */
#include "korvanel/audio_engine/engine_start.hpp"

#include <algorithm>
#include <memory>
#include <shared_mutex>

#include "daw/engine/project_runtime_build.hpp"
#include "korvanel/audio_engine/effect_owner_list.hpp"

namespace korvanel::audio_engine {

namespace {

constexpr DeviceConfig kDefaultConfig{48'000, 512, 2};

} // namespace

// Both device ids are empty, which leaves the choice of device to the runtime.
OutputOpenRequest default_output_request() { return {std::nullopt, std::nullopt, kDefaultConfig, kDefaultConfig}; }

std::expected<void, std::string> start_default(AudioEngineState& state, AudioEngineDeviceRuntime& runtime) {
    // Held shared over the whole start, so nobody can take the lifecycle lock exclusively between
    // open and store.
    const std::shared_lock lifecycle(state.lifecycle_lock());
    auto started = runtime.open_silent(default_output_request());
    if (!started) return std::unexpected("audio engine start failed: " + started.error().display());
    std::unique_ptr<AudioEngine> engine = std::move(*started);
    state.adopt(*engine);
    // No meter registry is passed, so the replacement is built without attaching meters.
    if (auto reseeded = reseed_started_engine_project_runtime(state, *engine, nullptr); !reseeded) return reseeded;
    store_started_engine(state, std::move(engine));
    return {};
}

void store_started_engine(AudioEngineState& state, std::unique_ptr<AudioEngine> engine) {
    (void)state.store_engine(std::move(engine));
    state.last_input_per_track()->store({});
    // Raised after the store, so the epoch does not announce an engine that is not there yet.
    state.raise_engine_epoch();
}

// Builds a project runtime for the registered effect owners and sends it to the engine. Any error
// means the engine should not be stored, and both callers return before doing so.
std::expected<void, std::string> reseed_started_engine_project_runtime(AudioEngineState& state,
                                                                      daw::engine::AudioEngine& engine,
                                                                      daw::engine::MeterRegistry* meters) {
    const std::vector<std::string> owners = sorted_effect_owners(*state.sources());
    auto replacement = std::make_unique<daw::engine::ProjectRuntimeReplacement>(
        daw::engine::build_project_runtime_replacement(engine, owners));
    // Has to happen before the send, which gives the replacement away.
    if (meters != nullptr) daw::engine::attach_project_runtime_meters(replacement->mixer, *meters);
    if (auto sent = engine.send(MasterCommand::ReplaceProjectRuntime{std::move(replacement)}); !sent) {
        return std::unexpected("audio project runtime reseed: " + sent.error().display());
    }
    // The replacement brought a fresh, silent metronome.
    if (auto resent = state.resend_metronome(engine); !resent) {
        return std::unexpected("audio project runtime reseed: " + resent.error());
    }
    return {};
}

} // namespace korvanel::audio_engine
