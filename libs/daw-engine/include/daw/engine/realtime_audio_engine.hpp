#pragma once
// The audio thread's state and its block cycle: the running mixer, the
// instrument-node list, the MIDI epoch and the stereo scratch, over the shared
// command queue, reclaim backlog and clock. `process_block` is the body of the
// device callback (a device driver or the simulated audio thread calls it once
// per block): retire leftovers, drain commands within budget, render, map the
// mix onto the device channels, serve the plug-in control worker, advance the
// transport. Audio thread only (except construction and
// `attach_plugin_control`, before the first block); it
// never locks or waits and allocates only where a command is allowed to. A
// buffer it cannot trust is answered with silence.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daw/core/source_id.hpp"
#include "daw/engine/audio_source_reclaim_backlog.hpp"
#include "daw/engine/master_command_queue.hpp"
#include "daw/engine/shared_audio_clock.hpp"
#include "daw/mixer/mixer.hpp"
#include "daw/plugin_host/plugin_control_audio_port.hpp"

namespace daw::engine {

class RealtimeAudioEngine {
public:
    // Frames rendered at once; longer device blocks are rendered in pieces.
    static constexpr std::size_t kMaxRenderFrames = 4096;
    static constexpr std::size_t kInstrumentNodeReserve = 8;

    // Control thread: takes the first mixer (its plan and routing installed);
    // the shared parts must outlive the engine.
    RealtimeAudioEngine(mixer::Mixer mixer, std::uint32_t sample_rate, MasterCommandQueue& commands,
                        AudioSourceReclaimBacklog& reclaim, SharedAudioClock& clock);

    // Control thread, before the first block: the audio end of the plug-in
    // control worker, served once per block. It is released with the engine.
    void attach_plugin_control(plugin_host::PluginControlAudioPort port) { control_port_.emplace(std::move(port)); }

    // Audio thread: one device block of `frames` frames, interleaved over
    // device.size() / frames channels.
    void process_block(std::span<float> device, std::size_t frames) noexcept;

    // Audio thread (or any thread while no block runs).
    [[nodiscard]] mixer::Mixer& mixer() noexcept { return mixer_; }
    [[nodiscard]] const std::vector<core::AudioSourceId>& instrument_nodes() const noexcept { return instrument_nodes_; }
    [[nodiscard]] std::uint64_t midi_epoch() const noexcept { return midi_epoch_; }
    [[nodiscard]] std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    // Commands applied by the last block.
    [[nodiscard]] std::size_t last_drained() const noexcept { return last_drained_; }

private:
    void render_piece(std::span<float> device, std::size_t frames, std::uint64_t position,
                      mixer::TransportPhase phase) noexcept;
    void serve_plugin_control() noexcept;

    mixer::Mixer mixer_;
    std::uint32_t sample_rate_;
    MasterCommandQueue& commands_;
    AudioSourceReclaimBacklog& reclaim_;
    SharedAudioClock& clock_;
    std::vector<core::AudioSourceId> instrument_nodes_;
    std::vector<float> scratch_;
    std::optional<plugin_host::PluginControlAudioPort> control_port_;
    std::uint64_t midi_epoch_ = 0;
    bool was_playing_ = false;
    std::size_t last_drained_ = 0;
};

} // namespace daw::engine
