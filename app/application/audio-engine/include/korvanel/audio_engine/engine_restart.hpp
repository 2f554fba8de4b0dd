#pragma once
// The middle of an engine restart: the configuration command has taken the
// old engine out of the state and holds the lifecycle lock for writing, the
// editor views already closed; this step drops the old engine (its mixer and
// plug-ins go to the main-thread retirement queue), commits the window batch,
// clears every registry that described objects inside it and opens the new
// engine. Only the final open can fail; everything before it always runs.
// The caller holds the plug-in runtime's operation lock across it. The
// neighbouring plug-in registries are reached through `RestartServices`.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daw/audio_api/audio_error.hpp"
#include "daw/engine/audio_engine.hpp"
#include "daw/engine/panic_monitor.hpp"
#include "korvanel/audio_engine/audio_engine_device_runtime.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/mixer_input_source_factory.hpp"

namespace korvanel::audio_engine {

// The editor windows of every live plug-in, prepared for a restart: their
// views were closed on the main thread when the batch was prepared, before
// the old engine is taken, since a controller torn down under an attached
// view crashes inside the plug-in. Dropping a batch that was never committed
// leaves its entries usable again.
class WindowRetirementBatch {
public:
    virtual ~WindowRetirementBatch() = default;
    // Once the old engine is dropped: forgets the windows and releases what
    // they held on the main thread after the plug-ins the engine retired; a
    // failure is the batch's own business (the restart goes on).
    virtual void commit_on_main_thread() = 0;
};

// Prepares the editor windows of every live plug-in for a restart, as
// `RestartServices::prepare_window_retirement` answers.
using PrepareWindowRetirement =
    std::function<std::expected<std::unique_ptr<WindowRetirementBatch>, daw::audio_api::AudioError>()>;

// A live plug-in instance, as the answer of a restart that drops it names it.
struct LivePluginInstance {
    std::string instance_id;
    std::string track_id;
    bool operator==(const LivePluginInstance&) const = default;
};

// The plug-in runtime's registries and the engine worker, as a restart needs
// them. Called on the configuration command's thread, never on the main thread.
class RestartServices {
public:
    virtual ~RestartServices() = default;
    // Null when no window is open; fails while another retirement runs.
    [[nodiscard]] virtual std::expected<std::unique_ptr<WindowRetirementBatch>, daw::audio_api::AudioError>
    prepare_window_retirement() = 0;
    // Every live instance, by instance id.
    [[nodiscard]] virtual std::vector<LivePluginInstance> live_instances() const = 0;
    virtual void clear_parameter_registry() = 0;
    virtual void clear_latency_registry() = 0;
    // The instance map's three tables, each under its own lock.
    virtual void clear_instance_entries() = 0;
    virtual void clear_effect_chains() = 0;
    virtual void clear_midi_processor_chains() = 0;
    // The lock that serialises plug-in runtime operations; held across a restart.
    [[nodiscard]] virtual std::unique_lock<std::mutex> lock_instance_operations() = 0;
    // Queues an empty delay-compensation table on the engine worker; a
    // refusal is swallowed.
    virtual void send_empty_delay_compensation() = 0;
};

// What the configuration command hands over.
struct RuntimeTeardown {
    std::unique_ptr<WindowRetirementBatch> window_retirement; // may be null: no windows
    RestartServices& services;
    AudioEngineState& state;
    daw::engine::PanicMonitorRegistry& panic_monitors;
    RealMixerInputSourceFactory& inputs;
};

// Tears the old runtime down and opens `request` through `runtime`, the
// caller holding `lock_instance_operations`. The caller then applies the
// output routing, reseeds, stores the engine and raises the epoch. The new
// engine already has the state's retirement queue.
[[nodiscard]] std::expected<std::unique_ptr<daw::engine::AudioEngine>, daw::audio_api::AudioError>
restart_after_runtime_teardown(std::unique_ptr<daw::engine::AudioEngine> old_engine, RuntimeTeardown teardown,
                               const OutputOpenRequest& request, AudioEngineDeviceRuntime& runtime);

} // namespace korvanel::audio_engine
