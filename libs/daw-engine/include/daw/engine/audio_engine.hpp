#pragma once
// The control-side handle of one running audio engine. Starting it builds the
// whole real-time side in one go (the mixer with its first render plan and
// hardware routing, the command and graveyard rings, the plug-in control
// worker, the metronome, the audio-thread state) and hands the device callback
// to the output-stream owner thread, which opens the device. Every later change
// reaches the audio thread through `send` or `send_list` (prepared on the
// calling thread) or, for the transport mirror, `send_transport`; what the
// audio thread retires comes back through `take_graveyard_items`. Any control thread may call any
// operation. Dropping the handle stops the control worker, then the stream, and
// then releases what the audio thread held off the stream's thread: handed to
// the main-thread retirement queue when one was given (the mixer and its node
// list as one replaced project runtime), else on the dropping thread.
// Failures are AudioError values; nothing throws.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_api/main_thread_retirement_queue.hpp"
#include "daw/audio_api/output_port.hpp"
#include "daw/audio_device/audio_backend.hpp"
#include "daw/audio_device/output_stream_thread.hpp"
#include "daw/engine/audio_source_reclaim_backlog.hpp"
#include "daw/engine/engine_rate_cell.hpp"
#include "daw/engine/last_callback_timing.hpp"
#include "daw/engine/master_command.hpp"
#include "daw/engine/master_command_queue.hpp"
#include "daw/engine/realtime_audio_engine.hpp"
#include "daw/engine/shared_audio_clock.hpp"
#include "daw/mixer/hardware_routing.hpp"
#include "daw/plugin_host/graveyard_item.hpp"
#include "daw/plugin_host/plugin_control_worker.hpp"

namespace daw::engine {

using audio_api::AudioError;
using audio_device::AudioDeviceId;
using audio_device::DeviceConfig;

using PluginRetirementQueue = audio_api::MainThreadRetirementQueue<plugin_host::GraveyardItem>;

class AudioEngine {
public:
    // Starts on `backend`: the device `device_to_open` (none: the system
    // default) with `config_to_open`; the requested pair is only remembered.
    // Without a device to open the first plan has no outputs and `routing` then
    // goes through the ring, whose refusal fails the start; with one it is
    // compiled into the first plan.
    [[nodiscard]] static std::expected<std::unique_ptr<AudioEngine>, AudioError>
    start_with_backend_and_device_selection(std::shared_ptr<audio_device::AudioBackend> backend,
                                            std::optional<AudioDeviceId> requested_device_id,
                                            std::optional<AudioDeviceId> device_to_open, DeviceConfig requested_config,
                                            DeviceConfig config_to_open, mixer::LogicalOutputRouting routing,
                                            audio_api::OutputPortTable port_table);
    // The same on the system's back end, with no routing and no port table.
    [[nodiscard]] static std::expected<std::unique_ptr<AudioEngine>, AudioError>
    start_system_silent_with_selection(std::optional<AudioDeviceId> requested_device_id,
                                       std::optional<AudioDeviceId> device_to_open, DeviceConfig requested_config,
                                       DeviceConfig config_to_open);

    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Prepares the command here and queues it; "audio command queue is full"
    // once fewer than 9 ring slots are free (the command is then freed here).
    std::expected<void, AudioError> send(MasterCommand command);
    // Prepares the commands here and queues all of them or none, handing a
    // refused list back whole (a built source in it is not lost).
    std::expected<void, RefusedCommandList> send_list(std::vector<MasterCommand> commands);
    // Queues a transport mirror command; with `clock_position` that position is
    // stored into the clock first, and only when the command is sure to be
    // queued. A full ring hands the command back with the clock unchanged.
    std::expected<void, RefusedTransportCommand> send_transport(TransportCommand command,
                                                                std::optional<std::uint64_t> clock_position = {});
    // Everything queued between the two reaches the audio thread at once, with
    // the clock position of a transport command among it (see
    // MasterCommandQueue::hold_publication); a stopping engine releases too.
    void hold_commands() { commands_.hold_publication(); }
    void release_commands() { commands_.release_publication(); }

    // While the stream runs: compiles the routing and sends it; remembers both
    // when sent, or when the stream stopped meanwhile. A stopped stream only remembers.
    std::expected<void, AudioError> apply_output_routing(mixer::LogicalOutputRouting routing,
                                                         audio_api::OutputPortTable port_table);
    void remember_output_routing(mixer::LogicalOutputRouting routing, audio_api::OutputPortTable port_table);

    // Every retired object waiting in the graveyard, in retire order.
    [[nodiscard]] std::vector<plugin_host::GraveyardItem> take_graveyard_items();

    // The control worker's state requests on a live slot, at the last MIDI
    // generation queued; "audio engine not started" once the stream stopped,
    // the worker's own refusal ("audio command queue is full") otherwise.
    std::expected<plugin_host::PluginControlCompletion<std::monostate>, AudioError> set_plugin_state(
        plugin_host::PluginControlTarget target, plugin_host::StateBytes state);
    std::expected<plugin_host::PluginControlCompletion<plugin_host::StateBytes>, AudioError> get_plugin_state(
        plugin_host::PluginControlTarget target);
    std::expected<plugin_host::PluginControlCompletion<std::optional<plugin_host::StateBytes>>, AudioError>
    get_plugin_controller_state(plugin_host::PluginControlTarget target);
    std::expected<plugin_host::PluginControlCompletion<plugin_host::PluginStateBundle>, AudioError>
    get_plugin_state_bundle(plugin_host::PluginControlTarget target);

    // Where dropping the engine sends what must be released on the main thread.
    void set_main_thread_retirement_queue(std::shared_ptr<PluginRetirementQueue> queue);

    // The configuration opened, with the buffer size the callback receives now.
    [[nodiscard]] DeviceConfig device_config() const;
    [[nodiscard]] DeviceConfig requested_config() const;
    [[nodiscard]] std::optional<AudioDeviceId> requested_device_id() const;
    [[nodiscard]] const AudioDeviceId& resolved_device_id() const noexcept { return resolved_device_id_; }
    [[nodiscard]] mixer::LogicalOutputRouting output_routing() const;
    [[nodiscard]] audio_api::OutputPortTable output_port_table() const;
    // True while the device stream runs.
    [[nodiscard]] bool stream_alive() const noexcept { return alive_->load(std::memory_order_acquire); }
    // The linear gain of the last `SetMasterGain` queued; 1.0 before any.
    [[nodiscard]] float last_master_gain() const noexcept { return last_master_gain_.load(std::memory_order_relaxed); }
    // The generation of the last `AdvanceMidiEpoch` queued; 0 before any.
    [[nodiscard]] std::uint64_t last_midi_generation() const noexcept { return commands_.queued_midi_epoch(); }
    // The rate the stream opened with.
    [[nodiscard]] std::uint32_t engine_sample_rate() const noexcept {
        return engine_rate_.load(std::memory_order_relaxed);
    }
    [[nodiscard]] const std::shared_ptr<SharedAudioClock>& clock() const noexcept { return clock_; }
    [[nodiscard]] LastCallbackTiming::Values last_callback_timing() const noexcept { return callback_timing_.load(); }
    // The device frame time and timeline position of the last block rendered
    // while playing; none before one, or when the device tells no frame time.
    [[nodiscard]] std::optional<LastCallbackTiming::PlayingBlock> last_playing_block() const noexcept {
        return callback_timing_.playing_block();
    }
    // The compiler of the graph the audio thread has once every queued command is applied.
    [[nodiscard]] mixer::RenderPlanCompiler compiler_snapshot() const { return commands_.compiler_snapshot(); }
    // The audio thread's mixer, for reading only while no block can run: a
    // test that drives the blocks itself (the fake back end's `pump`), or once
    // the stream stopped. Never while a device runs the callback on its own.
    [[nodiscard]] const mixer::Mixer& mixer_between_blocks() const noexcept { return realtime_->mixer(); }

private:
    struct FirstRuntime;
    AudioEngine(FirstRuntime first, plugin_host::PluginControlWorker control);

    void release_audio_thread_state();

    std::shared_ptr<SharedAudioClock> clock_;
    EngineRateCell engine_rate_{0};
    LastCallbackTiming callback_timing_;
    AudioSourceReclaimBacklog graveyard_;
    MasterCommandQueue commands_;
    // Owned here and lent to the device callback, so it can be taken back
    // once the stream has stopped.
    std::unique_ptr<RealtimeAudioEngine> realtime_;
    std::optional<plugin_host::PluginControlWorkerHandle> control_worker_;
    mutable std::mutex stream_mutex_;
    std::optional<audio_device::OutputStreamThreadHandle> stream_owner_;
    audio_device::LivenessFlag alive_;
    AudioDeviceId resolved_device_id_;
    mutable std::mutex config_mutex_;
    DeviceConfig device_config_;
    DeviceConfig requested_config_;
    std::optional<AudioDeviceId> requested_device_id_;
    mutable std::mutex routing_mutex_;
    mixer::LogicalOutputRouting routing_;
    audio_api::OutputPortTable port_table_;
    std::atomic<float> last_master_gain_{1.0f};
    mutable std::mutex retirement_mutex_;
    std::shared_ptr<PluginRetirementQueue> retirement_queue_;
};

} // namespace daw::engine
