#pragma once
// The source a track's live input plays through: on the audio thread it pops
// its input ring with a click-free underrun policy (fade out over up to 32
// frames, silence, fade back in over 32), picks one channel or an adjacent
// pair, converts the device rate to the engine rate when they differ (steering
// the ratio to keep the ring half full) and adds the result to the block.
// Built on a control thread, where everything it renders with is allocated;
// rendering never allocates, locks or fails.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/audio_api/audio_source.hpp"
#include "daw/audio_device/input_ring_key.hpp"
#include "daw/audio_graph/input_ring.hpp"
#include "daw/audio_graph/sinc_stereo_resampler.hpp"

namespace daw::audio_graph {

struct AudioInterfaceInputError {
    enum class Kind { ConsumerTaken, ResamplerInit };

    Kind kind;
    std::string detail; // ResamplerInit only

    [[nodiscard]] std::string display() const {
        return kind == Kind::ConsumerTaken ? "input ring consumer already taken"
                                           : "input resampler initialisation failed: " + detail;
    }
};

class AudioInterfaceInputSource final : public audio_api::AudioSource {
public:
    static constexpr std::size_t kScratchFrames = 4096;
    static constexpr std::uint32_t kFadeFrames = 32;
    // The device buffer asked for, reported as the input's latency.
    static constexpr std::uint32_t kLatencySamples = 512;

    // Takes the ring's consumer. A channel pick beyond the stream is clamped to
    // its last channel after a warning line on standard error.
    [[nodiscard]] static std::expected<std::unique_ptr<AudioInterfaceInputSource>, AudioInterfaceInputError> create(
        std::shared_ptr<InputRing> ring, const audio_device::InputRingKey& key, std::uint32_t engine_sample_rate);

    // Adds the input to `out`; `start` is ignored. Conversion runs when `rate`
    // differs from the device rate.
    void render(std::uint64_t start, std::uint32_t rate, std::span<float> out) noexcept override;
    [[nodiscard]] std::string_view debug_label() const noexcept override { return label_; }
    [[nodiscard]] std::uint32_t latency_samples() const noexcept override { return kLatencySamples; }

    [[nodiscard]] const SincStereoResampler& resampler() const noexcept { return resampler_; }

private:
    AudioInterfaceInputSource(std::shared_ptr<InputRing> ring, InputRingConsumer consumer,
                              SincStereoResampler resampler, std::string label, std::uint16_t channel_index,
                              std::uint16_t pick_count);

    // Pops `count` samples into the scratch, fading around underruns.
    void pop_with_underrun_policy(std::size_t count) noexcept;
    // The channels picked for left and right.
    [[nodiscard]] std::pair<std::size_t, std::size_t> picked_channels() const noexcept;

    std::vector<float> scratch_;
    SincStereoResampler resampler_;
    std::string label_;
    InputRingConsumer consumer_;
    std::shared_ptr<InputRing> ring_; // keeps the producer registered
    std::size_t ring_capacity_;
    std::uint32_t fade_in_remaining_ = 0;
    std::uint32_t device_sample_rate_;
    std::uint16_t native_channels_;
    std::uint16_t channel_index_;
    std::uint16_t pick_count_;
};

} // namespace daw::audio_graph
