/*
 * Converts between JACK's one buffer per port and the interleaved blocks that the stream callbacks
 * work on. Rendering calls the callback first and then splits its block over the ports; capturing
 * merges the ports first and then calls the callback. Both use a scratch block allocated at
 * construction for the largest accepted cycle, so `process` allocates nothing itself. A longer
 * cycle is handled like a pause: silence for output, no call for input.
 */
#include "daw/audio_jack/jack_process_adaptor.hpp"

#include <algorithm>

namespace daw::audio_jack {

namespace {
std::unique_ptr<float[]> make_scratch(std::uint16_t channels) {
    // The cast makes the product a `std::size_t`, so it is not computed in a narrower type.
    return std::make_unique<float[]>(std::size_t(kJackMaxBufferFrames) * channels);
}
} // namespace

JackRenderAdaptor::JackRenderAdaptor(std::uint16_t channels, audio_device::RenderCallback render)
    : channels_(channels), render_(std::move(render)), scratch_(make_scratch(channels)) {}

void JackRenderAdaptor::process(std::span<float* const> ports, std::uint32_t frames,
                                audio_device::CallbackTiming timing) noexcept {
    // The frame limit keeps the callback's block inside the scratch. Silence is written out
    // because an output port's buffer is not cleared for us.
    if (frames > kJackMaxBufferFrames || paused_.load(std::memory_order_relaxed)) {
        for (float* port : ports) std::fill_n(port, frames, 0.0f);
        return;
    }
    const std::size_t samples = std::size_t(frames) * channels_;
    // A callback that leaves samples unwritten gives silence there, not the last block again.
    std::fill_n(scratch_.get(), samples, 0.0f);
    render_(std::span<float>(scratch_.get(), samples), frames, timing);
    const std::size_t channels = std::min<std::size_t>(ports.size(), channels_);
    for (std::size_t c = 0; c < channels; ++c) {
        float* out = ports[c];
        const float* in = scratch_.get() + c;
        // With 2 channels, frame 3 of channel 1 is read from scratch index 1 + 3 * 2 = 7.
        for (std::uint32_t f = 0; f < frames; ++f) out[f] = in[std::size_t(f) * channels_];
    }
    // Ports beyond the callback's channels have no source samples, so they get silence.
    for (std::size_t c = channels; c < ports.size(); ++c) std::fill_n(ports[c], frames, 0.0f);
}

JackCaptureAdaptor::JackCaptureAdaptor(std::uint16_t channels, audio_device::InputCallback input)
    : channels_(channels), input_(std::move(input)), scratch_(make_scratch(channels)) {}

void JackCaptureAdaptor::process(std::span<const float* const> ports, std::uint32_t frames,
                                 audio_device::CallbackTiming timing) noexcept {
    if (frames > kJackMaxBufferFrames || paused_.load(std::memory_order_relaxed)) return;
    const std::size_t samples = std::size_t(frames) * channels_;
    // Channels without a port are skipped by the loop below and must read as silence. With a port
    // for each channel the loop overwrites every sample, so no clearing is needed.
    if (ports.size() < channels_) std::fill_n(scratch_.get(), samples, 0.0f);
    const std::size_t channels = std::min<std::size_t>(ports.size(), channels_);
    for (std::size_t c = 0; c < channels; ++c) {
        const float* in = ports[c];
        float* out = scratch_.get() + c;
        for (std::uint32_t f = 0; f < frames; ++f) out[std::size_t(f) * channels_] = in[f];
    }
    input_(std::span<const float>(scratch_.get(), samples), channels_, timing);
}

} // namespace daw::audio_jack
