#pragma once
// The work of a JACK stream's process callback, kept apart from JACK so it can
// be tested and measured without a server: the render direction calls the
// render callback on an interleaved scratch and deinterleaves it into the
// port buffers; the capture direction interleaves the port buffers and hands
// them to the input callback. The scratch holds JACK's largest buffer (8192
// frames); a larger block is silence (render) or dropped (capture). Built on
// a control thread; `process` runs on JACK's process thread and never
// allocates, locks or blocks. `set_paused` from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "daw/audio_device/audio_backend.hpp"

namespace daw::audio_jack {

inline constexpr std::uint32_t kJackMaxBufferFrames = 8192;

class JackRenderAdaptor {
public:
    JackRenderAdaptor(std::uint16_t channels, audio_device::RenderCallback render);

    // `ports` holds one buffer of at least `frames` samples per channel;
    // `timing` goes to the callback as it is.
    void process(std::span<float* const> ports, std::uint32_t frames,
                 audio_device::CallbackTiming timing = {}) noexcept;
    // A paused adaptor writes silence and does not call the callback.
    void set_paused(bool paused) noexcept { paused_.store(paused, std::memory_order_relaxed); }

private:
    std::uint16_t channels_;
    audio_device::RenderCallback render_;
    std::unique_ptr<float[]> scratch_;
    std::atomic<bool> paused_{false};
};

class JackCaptureAdaptor {
public:
    JackCaptureAdaptor(std::uint16_t channels, audio_device::InputCallback input);

    // `ports` holds one buffer of at least `frames` samples per channel;
    // `timing` goes to the callback as it is.
    void process(std::span<const float* const> ports, std::uint32_t frames,
                 audio_device::CallbackTiming timing = {}) noexcept;
    // A paused adaptor does not call the callback.
    void set_paused(bool paused) noexcept { paused_.store(paused, std::memory_order_relaxed); }

private:
    std::uint16_t channels_;
    audio_device::InputCallback input_;
    std::unique_ptr<float[]> scratch_;
    std::atomic<bool> paused_{false};
};

} // namespace daw::audio_jack
