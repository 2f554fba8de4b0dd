#pragma once
// Every node the mixer renders (clip players, live inputs, instrument nodes,
// output taps, the metronome) implements `AudioSource`. Audio is interleaved
// stereo 32-bit float; sources add into the block they are given. The render
// and query operations run on the audio thread and must not allocate, lock or
// block; `reclaim_on_control_thread` runs once, off the audio thread, when a
// retired source is released.

#include <cstdint>
#include <span>
#include <string_view>

#include "daw/transport/process_context.hpp"

namespace daw::audio_api {

using transport::ProcessContext;

class AudioSource {
public:
    virtual ~AudioSource() = default;

    // Adds the audio of the frames starting at `start_sample` into `output`.
    virtual void render(std::uint64_t start_sample, std::uint32_t sample_rate, std::span<float> output) noexcept = 0;

    // What the mixer calls; sources that follow tempo, bars or the transport override it.
    virtual void render_with_context(const ProcessContext& context, std::span<float> output) noexcept {
        render(context.sample_position, context.sample_rate, output);
    }

    // True when the source knows it produces nothing in [start, start + frames).
    [[nodiscard]] virtual bool is_silent_for_window(std::uint64_t start, std::uint64_t frames) const noexcept {
        (void)start;
        (void)frames;
        return false;
    }

    // Names the source in diagnostics; the text lives as long as the source.
    [[nodiscard]] virtual std::string_view debug_label() const noexcept = 0;

    [[nodiscard]] virtual bool is_finished() const noexcept { return false; }

    // The concrete object for type tests (`dynamic_cast` on the result), or null
    // for sources that take part in none.
    [[nodiscard]] virtual AudioSource* as_any_mut() noexcept { return nullptr; }

    // Called exactly once when a retired source is released, before it is
    // destroyed: on the engine thread, or on the main thread when
    // `needs_main_thread_reclaim` says so. Never on the audio thread.
    virtual void reclaim_on_control_thread() {}

    [[nodiscard]] virtual bool needs_main_thread_reclaim() const noexcept { return false; }

    // The delay the source adds, for delay compensation.
    [[nodiscard]] virtual std::uint32_t latency_samples() const noexcept { return 0; }

    // Sources that sound only while the transport plays.
    [[nodiscard]] virtual bool transport_gated() const noexcept { return false; }
};

} // namespace daw::audio_api
