/*
 * Starts the engine, passes control-side requests on to it and tears it down. Starting builds a
 * mixer with its first plan, gives it to the realtime side, then opens an output stream whose
 * callback renders one block at a time there. Later changes travel as commands through
 * `commands_`, and what the audio side lets go of comes back through `graveyard_`. The device,
 * routing and gain that the control side remembers are kept apart from the mixer, behind mutexes
 * or atomics. Teardown stops the plug-in worker, then the stream, and only then empties both
 * queues from the destroying thread.
 */
#include "daw/engine/audio_engine.hpp"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "daw/audio_rtaudio/system_audio_backend.hpp"
#include "daw/engine/metronome.hpp"
#include "daw/engine/source_ids.hpp"

namespace daw::engine {

namespace {

constexpr std::uint64_t kMixerCapacity = 8;
constexpr std::uint32_t kStartMetronomeRate = 48'000;

// The first plan and later routing changes both compile here, with the same source id resolver
// that the mixer and the plan compiler get. With a different one, routes could name sources that
// the mixer knows under other ids.
mixer::HardwareRoutingPlan compile_routing(const mixer::LogicalOutputRouting& routing,
                                           const audio_api::OutputPortTable& port_table) {
    return mixer::HardwareRoutingPlan::compile_with_track_input_source_id_resolver(routing, port_table,
                                                                                 track_input_source_id);
}

// The arrival the main thread's retirement queue counts for a retired item of
// `kind`, as the engine worker reports what it hands over.
std::optional<audio_api::ArrivalKind> awaited_arrival(plugin_host::GraveyardItem::Kind kind) noexcept {
    switch (kind) {
    case plugin_host::GraveyardItem::Kind::ProjectRuntime: return audio_api::ArrivalKind::ProjectRuntime;
    case plugin_host::GraveyardItem::Kind::TrackSignalPath: return audio_api::ArrivalKind::TrackSignalPath;
    // No arrival is counted for the other kinds, so retiring them must not touch the queue's
    // count.
    default: return std::nullopt;
    }
}

// The arrival a command's sender announced before queuing it: what the
// command would have retired, had a block applied it.
std::optional<audio_api::ArrivalKind> awaited_arrival(const MasterCommand& command) noexcept {
    if (std::holds_alternative<MasterCommand::ReplaceProjectRuntime>(command.value)) {
        return audio_api::ArrivalKind::ProjectRuntime;
    }
    if (std::holds_alternative<MasterCommand::RemoveTrackSignalPath>(command.value)) {
        return audio_api::ArrivalKind::TrackSignalPath;
    }
    // Other commands give the main thread nothing to wait for, even when they are dropped
    // unapplied.
    return std::nullopt;
}

} // namespace

// The mixer with its first plan, routing and metronome, and the compiler that describes it.
struct AudioEngine::FirstRuntime {
    // The rate the device is asked for. The shared clock starts with it and is set again once the
    // stream reports the rate it really opened with.
    std::uint32_t clock_rate = 0;
    // Moves into the command queue while the mixer moves to the realtime side, so both must start
    // from the same routes and plan.
    mixer::RenderPlanCompiler compiler;
    mixer::Mixer mixer;

    static FirstRuntime build(std::uint32_t clock_rate, const mixer::LogicalOutputRouting& routing,
                              const audio_api::OutputPortTable& port_table) {
        mixer::HardwareRoutingPlan plan = compile_routing(routing, port_table);
        mixer::RenderPlanCompiler compiler =
            mixer::RenderPlanCompiler::with_track_input_source_id_resolver(track_input_source_id);
        // The routes go in before `compile`, so that the first graph takes them into account, and
        // they are read here because the plan itself is moved into the mixer further down.
        compiler.set_hardware_routes(plan.render_routing());
        audio_graph::CompiledMixerGraph graph = compiler.compile();
        mixer::Mixer mixer =
            mixer::Mixer::with_capacity_and_track_input_source_id_resolver(kMixerCapacity, track_input_source_id);
        mixer.start_track_strips_centred();
        (void)mixer.install_hardware_routing(std::move(plan));
        (void)mixer.install_render_plan(std::move(graph));
        // The start's metronome runs at 48 kHz whatever the device rate, until
        // a metronome or sample-rate command replaces it.
        (void)mixer.add_source(kMetronomeSourceId, std::make_unique<Metronome>(kStartMetronomeRate));
        return {clock_rate, std::move(compiler), std::move(mixer)};
    }
};

// The runtime is split here: the compiler goes to the command queue and the mixer to the realtime
// side, which also gets the queue, graveyard, clock, rate and timing it shares with the engine.
// `alive_` begins as a flag that reads false and is swapped for the stream's own flag once one is
// open.
AudioEngine::AudioEngine(FirstRuntime first, plugin_host::PluginControlWorker control)
    : clock_(std::make_shared<SharedAudioClock>(first.clock_rate)),
      commands_(std::move(first.compiler), engine_rate_),
      realtime_(std::make_unique<RealtimeAudioEngine>(
          std::move(first.mixer),
          RealtimeAudioEngine::Shared{commands_, graveyard_, *clock_, engine_rate_, callback_timing_})),
      control_worker_(std::move(control.handle)),
      alive_(std::make_shared<const std::atomic<bool>>(false)) {
    // The worker has two ends: the engine keeps the handle and the realtime side gets the port. No
    // callback exists yet, so nothing can be rendering while the port is attached.
    realtime_->attach_plugin_control(std::move(control.port));
}

// The `requested_` arguments are only recorded for later queries; `device_to_open` and
// `config_to_open` decide what is really opened. Any failure returns an error and leaves no engine
// behind.
std::expected<std::unique_ptr<AudioEngine>, AudioError> AudioEngine::start_with_backend_and_device_selection(
    std::shared_ptr<audio_device::AudioBackend> backend, std::optional<AudioDeviceId> requested_device_id,
    std::optional<AudioDeviceId> device_to_open, DeviceConfig requested_config, DeviceConfig config_to_open,
    mixer::LogicalOutputRouting routing, audio_api::OutputPortTable port_table) {
    // With no explicit device to open, the first plan is built with empty routing and the real
    // routing follows as a command once the stream exists. With a device given, the routing is
    // compiled straight into the first plan and no command is needed.
    const bool routing_goes_through_ring = !device_to_open.has_value();
    FirstRuntime first = routing_goes_through_ring
                             ? FirstRuntime::build(config_to_open.sample_rate, {}, audio_api::OutputPortTable{})
                             : FirstRuntime::build(config_to_open.sample_rate, routing, port_table);
    auto control = plugin_host::spawn_plugin_control_worker();
    if (!control) return std::unexpected(std::move(control.error()));
    // From here on an early return destroys the engine, and its destructor stops the worker and
    // releases the runtime even if no stream was opened.
    std::unique_ptr<AudioEngine> engine(new AudioEngine(std::move(first), std::move(*control)));

    // The callback holds a plain pointer and owns nothing. It stays valid because the destructor
    // stops the stream before it resets `realtime_`.
    RealtimeAudioEngine* realtime = engine->realtime_.get();
    audio_device::RenderCallback callback = [realtime](std::span<float> device, std::uint32_t frames,
                                                       audio_device::CallbackTiming timing) noexcept {
        realtime->process_block(device, frames, timing);
    };
    auto spawned = audio_device::spawn_output_stream_thread(std::move(backend), device_to_open, config_to_open,
                                                           std::move(callback));
    if (!spawned) return std::unexpected(std::move(spawned.error()));

    // The stream may open at another rate than the one asked for. If 48000 was asked for and 44100
    // granted, the engine rate and the clock both change to 44100 here.
    engine->engine_rate_.store(spawned->config.sample_rate, std::memory_order_relaxed);
    engine->clock_->set_sample_rate(spawned->config.sample_rate);
    engine->alive_ = std::move(spawned->alive);
    engine->resolved_device_id_ = std::move(spawned->device_id);
    // These fields are written without their mutexes because no caller has been given the engine
    // yet.
    engine->device_config_ = spawned->config;
    engine->requested_config_ = requested_config;
    engine->requested_device_id_ = std::move(requested_device_id);
    engine->stream_owner_.emplace(std::move(spawned->handle));

    if (!routing_goes_through_ring) {
        // The mixer already has this routing from its first plan, so it is only recorded.
        engine->remember_output_routing(std::move(routing), std::move(port_table));
        return engine;
    }
    // If the running engine refuses the routing, the whole start fails, and destroying the engine
    // closes the stream that was just opened.
    if (auto applied = engine->apply_output_routing(std::move(routing), std::move(port_table)); !applied) {
        return std::unexpected(std::move(applied.error()));
    }
    return engine;
}

// Creates the system backend first, so a failure there returns before a runtime or worker is
// built. The start then goes the usual way with empty routing and an empty port table.
std::expected<std::unique_ptr<AudioEngine>, AudioError> AudioEngine::start_system_silent_with_selection(
    std::optional<AudioDeviceId> requested_device_id, std::optional<AudioDeviceId> device_to_open,
    DeviceConfig requested_config, DeviceConfig config_to_open) {
    auto backend = audio_rtaudio::make_system_audio_backend();
    if (!backend) return std::unexpected(std::move(backend.error()));
    return start_with_backend_and_device_selection(std::shared_ptr<audio_device::AudioBackend>(std::move(*backend)),
                                                   std::move(requested_device_id), std::move(device_to_open),
                                                   requested_config, config_to_open, {}, audio_api::OutputPortTable{});
}

AudioEngine::~AudioEngine() {
    // The worker first, while the stream can still take lent instances back.
    if (control_worker_) control_worker_->stop();
    std::optional<audio_device::OutputStreamThreadHandle> owner;
    {
        // The handle is moved out under the lock but destroyed after it is released, so
        // `stream_mutex_` is not held while the stream stops.
        std::lock_guard lock(stream_mutex_);
        owner = std::move(stream_owner_);
    }
    owner.reset(); // stops the stream: the callback is never called again
    release_audio_thread_state();
}

// Call this only once the stream has stopped, because it takes over the audio side's ends of the
// queues. It empties the graveyard first, then the commands no block applied, and last releases
// the engine's own runtime.
void AudioEngine::release_audio_thread_state() {
    std::shared_ptr<PluginRetirementQueue> queue;
    {
        std::lock_guard lock(retirement_mutex_);
        // The copied pointer keeps the queue alive through the teardown and lets the lock go
        // before anything is retired.
        queue = retirement_queue_;
    }
    auto release = [&queue](plugin_host::GraveyardItem item) {
        // Without a queue, even items that ask for the main thread are reclaimed on this one.
        if (queue && item.needs_main_thread_reclaim()) {
            queue->retire(std::move(item));
        } else {
            std::move(item).reclaim_on_control_thread();
        }
    };
    // The main thread waits for what the commands that retire a runtime or a
    // track's signal path hand back; each arrives here, or never will.
    auto arrived = [&queue](std::optional<audio_api::ArrivalKind> kind) {
        if (queue && kind) queue->note_arrival(*kind);
    };
    // No block runs any more, so this thread may act as the audio side too.
    for (;;) {
        // Each round flushes and then takes, and only a round that yields nothing ends the loop,
        // so items that one flush did not bring over are still collected.
        graveyard_.flush();
        std::vector<plugin_host::GraveyardItem> items = graveyard_.take_graveyard_items();
        if (items.empty()) break;
        for (plugin_host::GraveyardItem& item : items) {
            // The kind is read before the item is moved away. The arrival is noted after the
            // release, so a main thread that sees the count finds the item already in the queue.
            const std::optional<audio_api::ArrivalKind> kind = awaited_arrival(item.kind());
            release(std::move(item));
            arrived(kind);
        }
    }
    commands_.release_publication();
    while (std::optional<MasterCommandEntry> unapplied = commands_.pop_realtime()) {
        // A command that was never applied still owns its plug-ins, so they are destroyed here
        // before the entry goes. A queued `ReplaceProjectRuntime`, for example, then counts as a
        // `ProjectRuntime` arrival although no block retired anything, which ends the wait for it.
        unapplied->command.destroy_owned_plugins_on_control_thread();
        arrived(awaited_arrival(unapplied->command));
    }
    (void)commands_.release_spent_entries();
    // The engine's own runtime: nobody waits for it.
    release(plugin_host::GraveyardItem(
        std::make_unique<plugin_host::ProjectRuntimeReplacement>(realtime_->release_runtime())));
    // The runtime has been taken out just above. Resetting here destroys the rest of the realtime
    // side while the queue, graveyard and clock it shares are still there.
    realtime_.reset();
}

namespace {

// The linear gain of the last `SetMasterGain` among `commands`, if any.
std::optional<float> master_gain_in(std::span<const MasterCommand> commands) noexcept {
    // Later commands overwrite earlier ones: gains of 0.5 and then 0.8 give 0.8, and a list
    // without a gain command gives nothing.
    std::optional<float> gain;
    for (const MasterCommand& command : commands) {
        if (const auto* set = std::get_if<MasterCommand::SetMasterGain>(&command.value)) gain = set->linear_gain;
    }
    return gain;
}

} // namespace

// The gain is read first because the command is moved into the queue. It is stored only if the
// queue accepts the command, so `last_master_gain_` holds the last gain sent, which a block may
// not have applied yet.
std::expected<void, AudioError> AudioEngine::send(MasterCommand command) {
    const std::optional<float> master_gain = master_gain_in(std::span<const MasterCommand>(&command, 1));
    auto sent = commands_.send(std::move(command));
    if (sent && master_gain) last_master_gain_.store(*master_gain, std::memory_order_relaxed);
    return sent;
}

std::expected<void, RefusedCommandList> AudioEngine::send_list(std::vector<MasterCommand> commands) {
    // Read before the list is moved away; a refused list leaves the remembered gain as it was.
    const std::optional<float> master_gain = master_gain_in(commands);
    auto sent = commands_.send_list(std::move(commands));
    if (sent && master_gain) last_master_gain_.store(*master_gain, std::memory_order_relaxed);
    return sent;
}

// The clock is not moved here. A given position travels to the queue together with the clock it
// belongs to, and without one the queue gets an empty store.
std::expected<void, RefusedTransportCommand> AudioEngine::send_transport(TransportCommand command,
                                                                         std::optional<std::uint64_t> clock_position) {
    std::optional<ClockPositionStore> store;
    if (clock_position) store.emplace(ClockPositionStore{*clock_, *clock_position});
    return commands_.send_transport(std::move(command), store);
}

std::expected<void, AudioError> AudioEngine::apply_output_routing(mixer::LogicalOutputRouting routing,
                                                                  audio_api::OutputPortTable port_table) {
    // Without a running stream no block would apply the command, so the routing is only remembered
    // and the call succeeds.
    if (!stream_alive()) {
        remember_output_routing(std::move(routing), std::move(port_table));
        return {};
    }
    auto sent = send(MasterCommand::InstallHardwareRouting{compile_routing(routing, port_table)});
    // The stream may have died since the first check. A refusal then counts as the stopped case
    // and the routing is still remembered; with a live stream the error is returned and the old
    // routing stays on record.
    if (!sent && stream_alive()) return sent;
    remember_output_routing(std::move(routing), std::move(port_table));
    return {};
}

// Changes only the record that the getters read, not the mixer. Both values are replaced under one
// hold of the lock.
void AudioEngine::remember_output_routing(mixer::LogicalOutputRouting routing, audio_api::OutputPortTable port_table) {
    std::lock_guard lock(routing_mutex_);
    routing_ = std::move(routing);
    port_table_ = std::move(port_table);
}

// The caller owns the returned items and has to see to their reclaiming.
std::vector<plugin_host::GraveyardItem> AudioEngine::take_graveyard_items() { return graveyard_.take_graveyard_items(); }

// Needs a running stream as well as the worker, because the worker uses instances lent by the
// realtime side. The caller gets a completion for the request, and an error at once if either is
// absent.
std::expected<plugin_host::PluginControlCompletion<std::monostate>, AudioError> AudioEngine::set_plugin_state(
    plugin_host::PluginControlTarget target, plugin_host::StateBytes state) {
    if (!stream_alive() || !control_worker_) return std::unexpected(AudioError::engine_not_started());
    return control_worker_->set_state(target, last_midi_generation(), std::move(state));
}

std::expected<plugin_host::PluginControlCompletion<plugin_host::StateBytes>, AudioError> AudioEngine::get_plugin_state(
    plugin_host::PluginControlTarget target) {
    if (!stream_alive() || !control_worker_) return std::unexpected(AudioError::engine_not_started());
    return control_worker_->get_state(target, last_midi_generation());
}

// A request that completes may still hold no state, hence the optional inside the completion.
std::expected<plugin_host::PluginControlCompletion<std::optional<plugin_host::StateBytes>>, AudioError>
AudioEngine::get_plugin_controller_state(plugin_host::PluginControlTarget target) {
    if (!stream_alive() || !control_worker_) return std::unexpected(AudioError::engine_not_started());
    return control_worker_->get_controller_state(target, last_midi_generation());
}

std::expected<plugin_host::PluginControlCompletion<plugin_host::PluginStateBundle>, AudioError>
AudioEngine::get_plugin_state_bundle(plugin_host::PluginControlTarget target) {
    if (!stream_alive() || !control_worker_) return std::unexpected(AudioError::engine_not_started());
    return control_worker_->get_state_bundle(target, last_midi_generation());
}

// Teardown copies this pointer under the same lock, so a queue must be set before destruction
// begins if items are to reach the main thread.
void AudioEngine::set_main_thread_retirement_queue(std::shared_ptr<PluginRetirementQueue> queue) {
    std::lock_guard lock(retirement_mutex_);
    retirement_queue_ = std::move(queue);
}

// Starts from the configuration the stream opened with and prefers the live buffer size: 512
// recorded and 256 live gives 256, while a live size of 0 keeps 512. The two locks are taken one
// after the other and never held together.
DeviceConfig AudioEngine::device_config() const {
    DeviceConfig config;
    {
        std::lock_guard lock(config_mutex_);
        config = device_config_;
    }
    std::lock_guard lock(stream_mutex_);
    if (stream_owner_) {
        if (const std::uint32_t live = stream_owner_->buffer_frames(); live != 0) config.buffer_frames = live;
    }
    return config;
}

// What the caller asked for, which may differ from `device_config()` when the device opened with
// something else.
DeviceConfig AudioEngine::requested_config() const {
    std::lock_guard lock(config_mutex_);
    return requested_config_;
}

std::optional<AudioDeviceId> AudioEngine::requested_device_id() const {
    std::lock_guard lock(config_mutex_);
    return requested_device_id_;
}

// Returns a copy, so the caller can use it after the lock is gone.
mixer::LogicalOutputRouting AudioEngine::output_routing() const {
    std::lock_guard lock(routing_mutex_);
    return routing_;
}

audio_api::OutputPortTable AudioEngine::output_port_table() const {
    std::lock_guard lock(routing_mutex_);
    return port_table_;
}

} // namespace daw::engine
