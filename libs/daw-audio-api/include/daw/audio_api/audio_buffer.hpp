#pragma once
// Views of interleaved 32-bit float audio handed to plug-ins: frame i of a
// c-channel view occupies samples i*c .. i*c + c - 1. A view borrows its samples
// and is only made when the sample count equals frames x channels; otherwise
// construction fails with `BufferLengthMismatch`. No allocation: audio thread safe.

#include <cstdint>
#include <expected>
#include <span>

namespace daw::audio_api {

struct BufferLengthMismatch {
    std::uint64_t expected = 0; // frames x channels
    std::uint64_t actual = 0;   // samples given
    friend bool operator==(const BufferLengthMismatch&, const BufferLengthMismatch&) = default;
};

namespace detail {

template <typename Sample>
class InterleavedView {
public:
    [[nodiscard]] static std::expected<InterleavedView, BufferLengthMismatch>
    create(std::span<Sample> samples, std::uint32_t frames, std::uint16_t channels) noexcept {
        const std::uint64_t expected = std::uint64_t{frames} * channels;
        if (samples.size() != expected) return std::unexpected(BufferLengthMismatch{expected, samples.size()});
        return InterleavedView(samples, frames, channels);
    }

    [[nodiscard]] std::span<Sample> samples() const noexcept { return samples_; }
    [[nodiscard]] std::uint32_t frames() const noexcept { return frames_; }
    [[nodiscard]] std::uint16_t channels() const noexcept { return channels_; }

private:
    InterleavedView(std::span<Sample> samples, std::uint32_t frames, std::uint16_t channels) noexcept
        : samples_(samples), frames_(frames), channels_(channels) {}

    std::span<Sample> samples_;
    std::uint32_t frames_;
    std::uint16_t channels_;
};

} // namespace detail

using InputAudioBuffer = detail::InterleavedView<const float>;
using OutputAudioBuffer = detail::InterleavedView<float>;

} // namespace daw::audio_api
