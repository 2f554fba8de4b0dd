/*
 * Feeds live input from a device's ring into the mixer as stereo. Creation takes the ring's
 * consumer and builds a converter from the device rate to the engine rate. Each render pops
 * interleaved device frames into a scratch buffer, picks one or two channels and adds them to the
 * output, directly when the rates match and through the drift-steered converter otherwise. Both
 * paths pop through one routine that hides gaps with fades, whose progress carries over from block
 * to block.
 */
#include "daw/audio_graph/audio_interface_input_source.hpp"

#include <algorithm>
#include <cstdio>

#include "daw/audio_device/audio_device_id.hpp"

namespace daw::audio_graph {

std::expected<std::unique_ptr<AudioInterfaceInputSource>, AudioInterfaceInputError> AudioInterfaceInputSource::create(
    std::shared_ptr<InputRing> ring, const audio_device::InputRingKey& key, std::uint32_t engine_sample_rate) {
    auto consumer = ring->take_consumer();
    if (!consumer) return std::unexpected(AudioInterfaceInputError{AudioInterfaceInputError::Kind::ConsumerTaken, {}});
    const std::uint32_t device_rate = ring->device_sample_rate();
    const std::uint16_t native = ring->native_channels();
    const std::uint16_t pick_count = key.channel_count < 2 ? 1 : 2;
    const std::string device = audio_device::device_debug_form(key.device_id);
    // A selection beyond the device's channels is reported but not refused, since picked_channels
    // clamps it later. With 2 native channels, index 1 and a pair, 1 + 2 exceeds 2, so it warns
    // and channel 1 plays on both sides.
    if (native < std::uint32_t(key.channel_index) + pick_count) {
        std::fprintf(stderr,
                     "[mixer-input] WARNING: channel selection out of range: device=%s requested ch_index=%u "
                     "ch_count=%u but device opened at %u channels — pick will be clamped (= 全 channel "
                     "同じ音になる症状の原因)\n",
                     device.c_str(), unsigned(key.channel_index), unsigned(pick_count), unsigned(native));
    }
    if (device_rate == 0 || engine_sample_rate == 0) {
        return std::unexpected(AudioInterfaceInputError{
            AudioInterfaceInputError::Kind::ResamplerInit,
            "invalid sample rate: input=" + std::to_string(device_rate) + ", output=" +
                std::to_string(engine_sample_rate)});
    }
    auto resampler = SincStereoResampler::create(device_rate, engine_sample_rate);
    if (!resampler) {
        return std::unexpected(AudioInterfaceInputError{AudioInterfaceInputError::Kind::ResamplerInit,
                                                        "build converter: " + resampler.error()});
    }
    std::string label = "AudioInterfaceInput(device=" + device + ", ch=" + std::to_string(key.channel_index) + "+" +
                        std::to_string(pick_count) + ", sr=" + std::to_string(device_rate) + " -> " +
                        std::to_string(engine_sample_rate) + ")";
    return std::unique_ptr<AudioInterfaceInputSource>(new AudioInterfaceInputSource(
        std::move(ring), std::move(*consumer), std::move(*resampler), std::move(label), key.channel_index,
        pick_count));
}

AudioInterfaceInputSource::AudioInterfaceInputSource(std::shared_ptr<InputRing> ring, InputRingConsumer consumer,
                                                     SincStereoResampler resampler, std::string label,
                                                     std::uint16_t channel_index, std::uint16_t pick_count)
    : scratch_(kScratchFrames * ring->native_channels(), 0.0f),
      resampler_(std::move(resampler)),
      label_(std::move(label)),
      consumer_(std::move(consumer)),
      ring_capacity_(ring->capacity()),
      device_sample_rate_(ring->device_sample_rate()),
      native_channels_(ring->native_channels()),
      channel_index_(channel_index),
      pick_count_(pick_count) {
    // Moved in the body, after the initialisers have read the ring's capacity, rate and channel
    // count through the parameter.
    ring_ = std::move(ring);
}

// Returns the native channels for left and right. A single pick, or a pair whose second channel
// does not exist, gives the same channel twice, so mono input is heard on both sides.
std::pair<std::size_t, std::size_t> AudioInterfaceInputSource::picked_channels() const noexcept {
    const std::size_t c = std::min<std::size_t>(native_channels_ - 1u, channel_index_);
    const bool pair = pick_count_ == 2 && c + 1 < native_channels_;
    return {c, pair ? c + 1 : c};
}

// Fills the first `count` samples (not frames) of the scratch buffer, whatever the ring holds.
// `count` must not exceed the scratch size.
void AudioInterfaceInputSource::pop_with_underrun_policy(std::size_t count) noexcept {
    const std::size_t native = native_channels_;
    float* s = scratch_.data();
    const std::size_t waiting = consumer_.readable();
    if (waiting >= count) {
        consumer_.read(std::span<float>(scratch_).first(count));
        const std::uint32_t e = fade_in_remaining_;
        if (e > 0 && count >= native) {
            const std::size_t m = std::min<std::size_t>(count / native, e);
            for (std::size_t i = 0; i < m; ++i) {
                // The gain continues where the last block stopped: a full fade starts at 0, and if
                // 100 frames were faded before, this block starts at 100 / kFadeFrames.
                const float g = float(i + kFadeFrames - e) / float(kFadeFrames);
                for (std::size_t c = 0; c < native; ++c) s[i * native + c] *= g;
            }
            fade_in_remaining_ = e - static_cast<std::uint32_t>(m);
        }
        return;
    }
    // Underrun: take the whole frames there are, fade them out, then silence.
    const std::size_t got = (waiting / native) * native;
    consumer_.read(std::span<float>(scratch_).first(got));
    if (got >= native) {
        const std::size_t t = got / native;
        const std::size_t m = std::min<std::size_t>(t, kFadeFrames);
        for (std::size_t i = 0; i < m; ++i) {
            // Fades the last m frames available, from gain 1 down to 1/m, so the silence after
            // them starts without a click.
            const float g = 1.0f - float(i) / float(m);
            for (std::size_t c = 0; c < native; ++c) s[(t - m + i) * native + c] *= g;
        }
    }
    std::fill(s + got, s + count, 0.0f);
    // Arms the fade-in for the next block that the ring can fill completely.
    fade_in_remaining_ = kFadeFrames;
}

void AudioInterfaceInputSource::render(std::uint64_t, std::uint32_t rate, std::span<float> out) noexcept {
    const std::size_t frames = out.size() / 2;
    if (frames < 1) return;
    const std::size_t native = native_channels_;
    const auto [left, right] = picked_channels();
    if (rate == device_sample_rate_) {
        // Frames beyond the scratch buffer's size are left as they were in `out`.
        const std::size_t want = std::min(scratch_.size(), frames * native);
        pop_with_underrun_policy(want);
        const std::size_t count = std::min(frames, want / native);
        for (std::size_t k = 0; k < count; ++k) {
            out[2 * k] += scratch_[k * native + left];
            out[2 * k + 1] += scratch_[k * native + right];
        }
        return;
    }
    // Must come before input_frames_next(), because the new target ratio changes how many input
    // frames the chunk consumes.
    resampler_.steer_toward_half_full_realtime(double(consumer_.readable()) / double(ring_capacity_));
    // A block size the converter refuses adds nothing and leaves the ring unread.
    if (frames != resampler_.chunk_frames() && !resampler_.set_chunk_frames_realtime(frames)) return;
    const std::size_t needed = resampler_.input_frames_next();
    if (needed > resampler_.input_capacity_frames()) return;
    const std::size_t popped = std::min(needed * native, scratch_.size());
    pop_with_underrun_policy(popped);
    const std::size_t popped_frames = popped / native;
    const std::span<float> in_left = resampler_.input_left();
    const std::span<float> in_right = resampler_.input_right();
    // The converter takes exactly `needed` frames or produces nothing, so any that did not fit the
    // scratch buffer are replaced by silence.
    for (std::size_t i = 0; i < needed; ++i) {
        const bool have = i < popped_frames;
        in_left[i] = have ? scratch_[i * native + left] : 0.0f;
        in_right[i] = have ? scratch_[i * native + right] : 0.0f;
    }
    const std::size_t produced = resampler_.process_chunk_realtime(needed);
    const std::size_t count = std::min(frames, produced);
    const auto out_left = resampler_.output_left();
    const auto out_right = resampler_.output_right();
    for (std::size_t j = 0; j < count; ++j) {
        out[2 * j] += out_left[j];
        out[2 * j + 1] += out_right[j];
    }
}

} // namespace daw::audio_graph
