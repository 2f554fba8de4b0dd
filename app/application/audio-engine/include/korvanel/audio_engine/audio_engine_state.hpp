#pragma once
// The application-wide hold on the audio engine: the running engine (absent
// before the first start and during a restart), the audio source registry,
// the tables of the last engine configuration, the start counter, the
// project runtime generation, the track mixer values set live and the engine
// lifecycle lock. Each part is its own shared object, so a part can be handed
// to another component alone. Any command thread may call any operation. Lock
// order: the lifecycle lock, then the track mixer values, then `sources`,
// then `engine`, then the input cache; no operation here holds
// two of the part mutexes at once, except `configure_metronome`, which holds
// the stored metronome across its send (metronome, then engine). `send` never takes the lifecycle lock: during a restart
// the slot is empty and sends fail with "audio engine not started". Errors are
// the display texts of the engine's AudioError values.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/audio_api/output_port.hpp"
#include "daw/audio_graph/input_port_table.hpp"
#include "daw/engine/audio_engine.hpp"
#include "daw/engine/master_command.hpp"
#include "daw/engine/meter_registry.hpp"
#include "daw/mixer/hardware_routing.hpp"
#include "korvanel/audio_engine/audio_source_registry.hpp"
#include "korvanel/audio_engine/compiled_device_routing.hpp"
#include "korvanel/audio_engine/folder_parent_tree.hpp"
#include "korvanel/audio_engine/lifecycle_lock.hpp"
#include "korvanel/audio_engine/metronome_settings.hpp"
#include "korvanel/audio_engine/mixer_input_build_spec.hpp"
#include "korvanel/audio_engine/track_mixer_values.hpp"

namespace korvanel::audio_engine {

using daw::engine::AudioEngine;
using daw::engine::MasterCommand;

// The rate engine-bound work prepares audio at while no engine runs.
inline constexpr std::uint32_t kFallbackSampleRate = 48'000;

// One shared part: a value behind its own mutex.
template <typename T>
struct Guarded {
    mutable std::mutex mutex;
    T value{};

    [[nodiscard]] T copy() const {
        const std::scoped_lock lock(mutex);
        return value;
    }
    // The value replaced is released after the mutex is let go.
    void store(T next) {
        {
            const std::scoped_lock lock(mutex);
            std::swap(value, next);
        }
    }
};

using EngineSlot = Guarded<std::unique_ptr<AudioEngine>>;

// A list of which no command was queued, handed back in its order with the
// refusal's text.
struct RefusedMasterCommands {
    std::vector<MasterCommand> commands;
    std::string error;
};
// The input last applied to each track, by track id.
using LastInputPerTrack = Guarded<TextMap<MixerInputBuildSpec>>;

class AudioEngineState {
public:
    AudioEngineState();

    // Queues one command on the running engine; "audio engine not started"
    // without one (the command is dropped on this thread).
    std::expected<void, std::string> send(MasterCommand command);
    // Queues all the commands on the running engine or none of them; a
    // refused list comes back whole ("audio engine not started" without an engine).
    std::expected<void, RefusedMasterCommands> send_list(std::vector<MasterCommand> commands);
    std::expected<void, std::string> apply_output_routing(daw::mixer::LogicalOutputRouting routing,
                                                          daw::audio_api::OutputPortTable port_table);
    // The engine clock's position; 0 without an engine.
    [[nodiscard]] std::uint64_t position_samples() const;
    // The opened rate; kFallbackSampleRate without an engine.
    [[nodiscard]] std::uint32_t engine_sample_rate() const;
    // Queues the master meter, then the return bus meters 0 to 15, then the
    // folder bus meters 0 to 15 (33 commands); stops at the first refusal.
    std::expected<void, std::string> attach_bus_meters(daw::engine::MeterRegistry& meters);

    // Runs `visit` with the engine (null when none runs) under the engine
    // mutex, for one short call into the engine.
    template <typename Visit>
    decltype(auto) with_engine(Visit&& visit) const {
        const std::scoped_lock lock(engine_->mutex);
        return std::forward<Visit>(visit)(engine_->value.get());
    }
    // Builds the metronome of `arguments` at the engine rate and sends it;
    // once queued, the arguments are kept for `resend_metronome`.
    std::expected<void, std::string> configure_metronome(const MetronomeArguments& arguments);
    // Sends the kept metronome to `engine` (not yet stored, or just
    // reseeded) with its clicks at that engine's rate; nothing without one.
    std::expected<void, std::string> resend_metronome(AudioEngine& engine) const;
    [[nodiscard]] std::optional<MetronomeArguments> stored_metronome() const { return metronome_->copy(); }

    // Where every engine started through this state releases, when dropped,
    // what must die on the main thread (its mixer, plug-ins and nodes).
    void set_retirement_queue(std::shared_ptr<daw::engine::PluginRetirementQueue> queue) {
        retirement_queue_->store(std::move(queue));
    }
    [[nodiscard]] std::shared_ptr<daw::engine::PluginRetirementQueue> retirement_queue() const {
        return retirement_queue_->copy();
    }
    // Hands the retirement queue (if any) to an engine before it is stored.
    void adopt(AudioEngine& engine) const;

    // Stores a started engine, handing back the one it replaces (if any).
    std::unique_ptr<AudioEngine> store_engine(std::unique_ptr<AudioEngine> engine);
    // Empties the slot, handing back its engine.
    std::unique_ptr<AudioEngine> take_engine();

    // The audio source registry operations, each under `sources`.
    [[nodiscard]] std::optional<AudioSourceId> clip_source_id(std::string_view clip_id) const;
    void register_clip_source(std::string clip_id, std::string track_id, AudioSourceId id);
    std::optional<ClipSourceEntry> unregister_clip_source(std::string_view clip_id);
    [[nodiscard]] std::vector<AudioSourceId> audio_source_ids_for_track(std::string_view track_id) const;
    void register_track_input_source(std::string track_id, AudioSourceId id);
    // Records the track as owning its effect chain, with or without sources.
    void mark_track_effect_owner(std::string track_id);
    std::optional<AudioSourceId> unregister_track_input_source(std::string_view track_id);
    [[nodiscard]] std::optional<AudioSourceId> track_effect_owner_for_track(std::string_view track_id) const;

    // Runs `change` with the track mixer values under their mutex; a command
    // sends its change and records it inside, so a registration that joins a
    // source to the track sees either neither or both.
    template <typename Change>
    decltype(auto) with_track_mixer_values(Change&& change) const {
        const std::scoped_lock lock(track_mixer_values_->mutex);
        return std::forward<Change>(change)(track_mixer_values_->value);
    }

    // Counters read without locks.
    [[nodiscard]] std::uint64_t engine_epoch() const noexcept { return engine_epoch_->load(std::memory_order_acquire); }
    void raise_engine_epoch() noexcept { engine_epoch_->fetch_add(1, std::memory_order_acq_rel); }
    [[nodiscard]] std::uint64_t project_runtime_generation() const noexcept {
        return project_runtime_generation_->load(std::memory_order_acquire);
    }
    // Called whenever the engine's project runtime is torn down; only grows.
    void raise_project_runtime_generation() noexcept {
        project_runtime_generation_->fetch_add(1, std::memory_order_acq_rel);
    }

    [[nodiscard]] LifecycleLock& lifecycle_lock() const noexcept { return *lifecycle_lock_; }
    [[nodiscard]] FolderParentTree& folder_parents() const noexcept { return *folder_parents_; }

    // The shared parts, for components that keep only one of them.
    [[nodiscard]] const std::shared_ptr<EngineSlot>& engine() const noexcept { return engine_; }
    [[nodiscard]] const std::shared_ptr<Guarded<AudioSourceRegistry>>& sources() const noexcept { return sources_; }
    [[nodiscard]] const std::shared_ptr<std::atomic<std::uint64_t>>& engine_epoch_counter() const noexcept {
        return engine_epoch_;
    }
    [[nodiscard]] const std::shared_ptr<LastInputPerTrack>& last_input_per_track() const noexcept {
        return last_input_per_track_;
    }
    [[nodiscard]] const std::shared_ptr<Guarded<daw::audio_graph::InputPortTable>>& input_port_table() const noexcept {
        return input_port_table_;
    }
    [[nodiscard]] const std::shared_ptr<Guarded<std::vector<DeviceRoutingDiagnostic>>>& routing_diagnostics()
        const noexcept {
        return routing_diagnostics_;
    }
    [[nodiscard]] const std::shared_ptr<Guarded<CompiledDeviceRouting>>& compiled_routing() const noexcept {
        return compiled_routing_;
    }
    [[nodiscard]] const std::shared_ptr<std::atomic<std::uint64_t>>& project_runtime_generation_counter()
        const noexcept {
        return project_runtime_generation_;
    }
    [[nodiscard]] const std::shared_ptr<LifecycleLock>& shared_lifecycle_lock() const noexcept {
        return lifecycle_lock_;
    }

private:
    std::shared_ptr<EngineSlot> engine_;
    std::shared_ptr<Guarded<AudioSourceRegistry>> sources_;
    std::shared_ptr<std::atomic<std::uint64_t>> engine_epoch_;
    std::shared_ptr<LastInputPerTrack> last_input_per_track_;
    std::shared_ptr<Guarded<daw::audio_graph::InputPortTable>> input_port_table_;
    std::shared_ptr<Guarded<std::vector<DeviceRoutingDiagnostic>>> routing_diagnostics_;
    std::shared_ptr<Guarded<CompiledDeviceRouting>> compiled_routing_;
    std::shared_ptr<std::atomic<std::uint64_t>> project_runtime_generation_;
    std::shared_ptr<LifecycleLock> lifecycle_lock_;
    std::shared_ptr<Guarded<TrackMixerValueTable>> track_mixer_values_ = std::make_shared<Guarded<TrackMixerValueTable>>();
    std::shared_ptr<Guarded<std::optional<MetronomeArguments>>> metronome_;
    std::shared_ptr<Guarded<std::shared_ptr<daw::engine::PluginRetirementQueue>>> retirement_queue_;
    std::shared_ptr<FolderParentTree> folder_parents_ = std::make_shared<FolderParentTree>();
};

} // namespace korvanel::audio_engine
