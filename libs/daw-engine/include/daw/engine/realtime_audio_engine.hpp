#pragma once
// The audio thread's state and its block cycle: the running mixer, the
// instrument-node list, the MIDI epoch and the stereo scratch, over the shared
// command queue, reclaim backlog, clock, engine-rate cell and callback-timing
// record. `process_block` is the body of the device callback (a device stream
// or the simulated audio thread calls it once per block): note the device's
// timing, retire leftovers, drain commands within budget, render (long blocks
// in pieces of at most 4096 frames, a playing block also split where it
// reaches the loop end of the timeline's active cycle so that its rest plays
// from the loop start, each playing piece after the held automation due in
// it), map the mix onto the device channels, serve the plug-in control
// worker, advance the transport (its position wrapped, its schedule position
// run on). Audio thread only
// (except construction, `attach_plugin_control` before the first block and
// `release_runtime` after the last); it never locks or waits and allocates only
// where a command is allowed to. A buffer it cannot trust, or a block before
// the device reported its rate, is answered with silence.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daw/audio_device/audio_backend.hpp"
#include "daw/core/source_id.hpp"
#include "daw/engine/audio_source_reclaim_backlog.hpp"
#include "daw/engine/engine_rate_cell.hpp"
#include "daw/engine/held_automation.hpp"
#include "daw/engine/last_callback_timing.hpp"
#include "daw/engine/master_command_queue.hpp"
#include "daw/engine/shared_audio_clock.hpp"
#include "daw/mixer/mixer.hpp"
#include "daw/plugin_host/plugin_control_audio_port.hpp"
#include "daw/plugin_host/project_runtime_replacement.hpp"
#include "daw/transport/loop_samples.hpp"

namespace daw::engine {

class RealtimeAudioEngine {
public:
    // Frames rendered at once; longer device blocks are rendered in pieces.
    static constexpr std::size_t kMaxRenderFrames = 4096;
    static constexpr std::size_t kInstrumentNodeReserve = 8;

    // The records shared with control threads; they must outlive the engine.
    struct Shared {
        MasterCommandQueue& commands;
        AudioSourceReclaimBacklog& reclaim;
        SharedAudioClock& clock;
        const EngineRateCell& engine_rate;
        LastCallbackTiming& callback_timing;
    };

    // Control thread: takes the first mixer (its plan and routing installed).
    RealtimeAudioEngine(mixer::Mixer mixer, Shared shared);

    // Control thread, before the first block: the audio end of the plug-in
    // control worker, served once per block. It is released with the engine.
    void attach_plugin_control(plugin_host::PluginControlAudioPort port) { control_port_.emplace(std::move(port)); }

    // Audio thread: one device block of `frames` frames, interleaved over
    // device.size() / frames channels, with the device's timing of it.
    void process_block(std::span<float> device, std::size_t frames,
                       const audio_device::CallbackTiming& timing = {}) noexcept;

    // Control thread, once no block can run any more: the mixer and the
    // instrument-node list, packed for release as one replaced project runtime.
    // Afterwards the engine may only be destroyed.
    [[nodiscard]] plugin_host::ProjectRuntimeReplacement release_runtime();

    // Audio thread (or any thread while no block runs).
    [[nodiscard]] mixer::Mixer& mixer() noexcept { return mixer_; }
    [[nodiscard]] const std::vector<core::AudioSourceId>& instrument_nodes() const noexcept { return instrument_nodes_; }
    [[nodiscard]] std::uint64_t midi_epoch() const noexcept { return midi_epoch_; }
    // The engine rate the device reported; 0 before it did.
    [[nodiscard]] std::uint32_t sample_rate() const noexcept { return engine_rate_.load(std::memory_order_relaxed); }
    // Commands applied by the last block.
    [[nodiscard]] std::size_t last_drained() const noexcept { return last_drained_; }

private:
    void run_block(std::span<float> device, std::size_t frames, std::uint32_t rate,
                   const audio_device::CallbackTiming& timing) noexcept;
    void render_piece(std::span<float> device, std::size_t frames, std::uint64_t position, std::uint32_t rate,
                      mixer::TransportPhase phase) noexcept;
    void serve_plugin_control() noexcept;
    // The active cycle of the mixer's timeline in samples at `rate`.
    [[nodiscard]] std::optional<transport::LoopSamples> active_loop(std::uint32_t rate) const noexcept;
    // Tells every listed instrument node how far the schedule position runs ahead.
    void set_schedule_offset(std::uint64_t offset) noexcept;

    mixer::Mixer mixer_;
    MasterCommandQueue& commands_;
    AudioSourceReclaimBacklog& reclaim_;
    SharedAudioClock& clock_;
    const EngineRateCell& engine_rate_;
    LastCallbackTiming& callback_timing_;
    std::vector<core::AudioSourceId> instrument_nodes_;
    HeldAutomation held_automation_;
    std::vector<float> scratch_;
    std::optional<plugin_host::PluginControlAudioPort> control_port_;
    std::uint64_t midi_epoch_ = 0;
    bool was_playing_ = false;
    // The timeline position after the last playing block: the block that fades
    // out renders on from there, whatever jump came with the stop.
    std::uint64_t played_until_ = 0;
    std::size_t last_drained_ = 0;
};

} // namespace daw::engine
