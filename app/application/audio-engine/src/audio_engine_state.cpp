/*
 * Holds what the command threads share about the audio side: the running engine, the source
 * registry, the stored metronome and several counters and tables, each behind its own pointer.
 * Commands reach the engine through `with_engine`, which hands over null when none runs; each
 * caller here then answers an error or a fallback value. Registry calls go through one mutex, held
 * for a single call, so two calls in a row are not one atomic step. A new engine is given the
 * retirement queue by `adopt` and the last metronome by `resend_metronome`.
 */
#include "korvanel/audio_engine/audio_engine_state.hpp"

#include "daw/engine/source_ids.hpp"

namespace korvanel::audio_engine {

namespace {

// Counts the return buses and, separately, the folder buses: 16 of each get a meter.
constexpr std::uint8_t kBusMeterCount = 16;

} // namespace

// Every part is allocated here, so the methods use these pointers without a null check. The engine
// slot, the metronome and the retirement queue start out empty inside their holders, and both
// counters start at 0.
AudioEngineState::AudioEngineState()
    : engine_(std::make_shared<EngineSlot>()),
      sources_(std::make_shared<Guarded<AudioSourceRegistry>>()),
      engine_epoch_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      last_input_per_track_(std::make_shared<LastInputPerTrack>()),
      input_port_table_(std::make_shared<Guarded<daw::audio_graph::InputPortTable>>()),
      routing_diagnostics_(std::make_shared<Guarded<std::vector<DeviceRoutingDiagnostic>>>()),
      compiled_routing_(std::make_shared<Guarded<CompiledDeviceRouting>>()),
      project_runtime_generation_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      lifecycle_lock_(std::make_shared<LifecycleLock>()),
      metronome_(std::make_shared<Guarded<std::optional<MetronomeArguments>>>()),
      retirement_queue_(std::make_shared<Guarded<std::shared_ptr<daw::engine::PluginRetirementQueue>>>()) {}

std::expected<void, std::string> AudioEngineState::send(MasterCommand command) {
    return with_engine([&](AudioEngine* engine) -> std::expected<void, std::string> {
        if (engine == nullptr) {
            // The command will never reach the engine, so the plug-ins it owns are destroyed here,
            // on the calling thread, before it is dropped.
            command.destroy_owned_plugins_on_control_thread();
            return std::unexpected(daw::audio_api::AudioError::engine_not_started().display());
        }
        // The command is moved in and only the error text comes back, so a caller that wants to
        // try again must make a new command.
        auto sent = engine->send(std::move(command));
        if (!sent) return std::unexpected(sent.error().display());
        return {};
    });
}

// Unlike `send`, a refusal gives the commands back with the reason, plug-ins still inside. The
// caller then owns them and either sends the same list again or destroys the plug-ins itself.
std::expected<void, RefusedMasterCommands> AudioEngineState::send_list(std::vector<MasterCommand> commands) {
    return with_engine([&](AudioEngine* engine) -> std::expected<void, RefusedMasterCommands> {
        if (engine == nullptr) {
            return std::unexpected(RefusedMasterCommands{std::move(commands),
                                                         daw::audio_api::AudioError::engine_not_started().display()});
        }
        auto sent = engine->send_list(std::move(commands));
        if (!sent) return std::unexpected(RefusedMasterCommands{std::move(sent.error().commands), sent.error().error.display()});
        return {};
    });
}

// Routing and port table go to the engine in one call, as they belong together. Without an engine
// both are dropped and nothing is remembered for a later one.
std::expected<void, std::string> AudioEngineState::apply_output_routing(daw::mixer::LogicalOutputRouting routing,
                                                                        daw::audio_api::OutputPortTable port_table) {
    return with_engine([&](AudioEngine* engine) -> std::expected<void, std::string> {
        if (engine == nullptr) return std::unexpected(daw::audio_api::AudioError::engine_not_started().display());
        auto applied = engine->apply_output_routing(std::move(routing), std::move(port_table));
        if (!applied) return std::unexpected(applied.error().display());
        return {};
    });
}

// Answers 0 without an engine, which a caller cannot tell from a clock standing at the start.
std::uint64_t AudioEngineState::position_samples() const {
    return with_engine([](const AudioEngine* engine) -> std::uint64_t {
        return engine == nullptr ? 0 : engine->clock()->position();
    });
}

// Without an engine this is the fallback rate, so the answer is a usable number but not proof that
// a stream runs at it.
std::uint32_t AudioEngineState::engine_sample_rate() const {
    return with_engine([](const AudioEngine* engine) {
        return engine == nullptr ? kFallbackSampleRate : engine->device_config().sample_rate;
    });
}

// Sends 1 master, 16 return and 16 folder commands, 33 in all, and stops at the first refusal
// without taking back the earlier ones. If the 20th is refused, the master, all returns and
// folders 0 and 1 have already been sent.
std::expected<void, std::string> AudioEngineState::attach_bus_meters(daw::engine::MeterRegistry& meters) {
    using daw::engine::MeterKey;
    if (auto sent = send(MasterCommand::SetMasterMeter{meters.get_or_create(MeterKey::master())}); !sent) return sent;
    for (std::uint8_t i = 0; i < kBusMeterCount; ++i) {
        auto sent = send(MasterCommand::RegisterSourceMeter{daw::engine::return_bus_id(i),
                                                            meters.get_or_create(MeterKey::return_bus(i))});
        if (!sent) return sent;
    }
    for (std::uint8_t i = 0; i < kBusMeterCount; ++i) {
        auto sent = send(
            MasterCommand::RegisterSourceMeter{daw::engine::folder_bus_id(i), meters.get_or_create(MeterKey::folder(i))});
        if (!sent) return sent;
    }
    return {};
}

std::expected<void, std::string> AudioEngineState::configure_metronome(const MetronomeArguments& arguments) {
    // Held until the arguments are stored, so two callers cannot interleave and leave stored
    // arguments that differ from the last ones sent. The engine is reached while this mutex is
    // held, so the order is metronome first, engine second.
    const std::scoped_lock lock(metronome_->mutex);
    auto command = metronome_command(arguments, engine_sample_rate());
    if (!command) return std::unexpected(std::move(command.error()));
    if (auto sent = send(std::move(*command)); !sent) return sent;
    // Stored only once the command was accepted: arguments that failed to convert or were refused,
    // also for want of an engine, leave the earlier ones in place.
    metronome_->value = arguments;
    return {};
}

std::expected<void, std::string> AudioEngineState::resend_metronome(AudioEngine& engine) const {
    const std::optional<MetronomeArguments> arguments = stored_metronome();
    // A metronome that was never configured is no error; the engine is left as it is.
    if (!arguments) return {};
    // The command is made again from the arguments, not kept from before, because it depends on
    // the sample rate and this engine may run at another one. The engine is passed in directly, so
    // it need not be in the slot yet.
    auto command = metronome_command(*arguments, engine.device_config().sample_rate);
    if (!command) return std::unexpected(std::move(command.error()));
    if (auto sent = engine.send(std::move(*command)); !sent) return std::unexpected(sent.error().display());
    return {};
}

void AudioEngineState::adopt(AudioEngine& engine) const {
    // Without a queue set, the engine keeps what it has.
    if (auto queue = retirement_queue_->copy()) engine.set_main_thread_retirement_queue(std::move(queue));
}

std::unique_ptr<AudioEngine> AudioEngineState::store_engine(std::unique_ptr<AudioEngine> engine) {
    const std::scoped_lock lock(engine_->mutex);
    // After the swap the parameter holds the previous engine, which is returned, not destroyed
    // here: its teardown is left to the caller, after the mutex is released. Null comes back when
    // the slot was empty.
    std::swap(engine_->value, engine);
    return engine;
}

// Leaves the slot empty, so later sends answer that the engine is not started.
std::unique_ptr<AudioEngine> AudioEngineState::take_engine() { return store_engine(nullptr); }

std::optional<AudioSourceId> AudioEngineState::clip_source_id(std::string_view clip_id) const {
    const std::scoped_lock lock(sources_->mutex);
    return sources_->value.clip_source_id(clip_id);
}

void AudioEngineState::register_clip_source(std::string clip_id, std::string track_id, AudioSourceId id) {
    const std::scoped_lock lock(sources_->mutex);
    sources_->value.register_clip(std::move(clip_id), std::move(track_id), id);
}

std::optional<ClipSourceEntry> AudioEngineState::unregister_clip_source(std::string_view clip_id) {
    const std::scoped_lock lock(sources_->mutex);
    return sources_->value.unregister_clip(clip_id);
}

// The ids are a copy, so the caller may walk them after the lock is released, though the registry
// may have changed by then.
std::vector<AudioSourceId> AudioEngineState::audio_source_ids_for_track(std::string_view track_id) const {
    const std::scoped_lock lock(sources_->mutex);
    return sources_->value.source_ids_for_track(track_id);
}

void AudioEngineState::register_track_input_source(std::string track_id, AudioSourceId id) {
    const std::scoped_lock lock(sources_->mutex);
    sources_->value.register_track_input(std::move(track_id), id);
}

void AudioEngineState::mark_track_effect_owner(std::string track_id) {
    const std::scoped_lock lock(sources_->mutex);
    sources_->value.mark_track_effect_owner(std::move(track_id));
}

std::optional<AudioSourceId> AudioEngineState::unregister_track_input_source(std::string_view track_id) {
    const std::scoped_lock lock(sources_->mutex);
    return sources_->value.unregister_track_input(track_id);
}

// Answers an id for any track marked as owner, even when no source is registered for it at the
// moment.
std::optional<AudioSourceId> AudioEngineState::track_effect_owner_for_track(std::string_view track_id) const {
    const std::scoped_lock lock(sources_->mutex);
    return sources_->value.track_effect_owner(track_id);
}

} // namespace korvanel::audio_engine
