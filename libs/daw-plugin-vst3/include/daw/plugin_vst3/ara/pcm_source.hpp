#pragma once
// The samples of an ARA bridge document's one audio source: channels of
// 32-bit float samples of one length, frozen at creation and shared by every
// copy, so the raw pointers the shim keeps into them stay valid as long as
// any copy lives. Creation validates the rate and the channels and answers an
// error text; afterwards the source is immutable and readable on any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace daw::plugin_vst3 {

class AraPcmSource {
public:
    using Channel = std::shared_ptr<const std::vector<float>>;
    using Channels = std::shared_ptr<const std::vector<Channel>>;

    // The source, or the first failing check: the sample rate (finite and
    // positive), at least one channel and no more than 2^31 - 1, every
    // channel present and as long as the first.
    [[nodiscard]] static std::expected<AraPcmSource, std::string> create(std::vector<Channel> channels,
                                                                         double sample_rate);
    // Two channels of silence that share one zero buffer.
    [[nodiscard]] static std::expected<AraPcmSource, std::string> silent_stereo(std::uint32_t sample_rate,
                                                                                std::uint32_t frame_count);

    [[nodiscard]] const Channels& channels() const noexcept { return channels_; }
    [[nodiscard]] std::int32_t channel_count() const noexcept { return static_cast<std::int32_t>(channels_->size()); }
    [[nodiscard]] double sample_rate() const noexcept { return sample_rate_; }
    [[nodiscard]] std::uint64_t frame_count() const noexcept { return frame_count_; }

    // One read pointer per channel, in channel order.
    [[nodiscard]] std::vector<const float*> channel_pointers() const;

private:
    AraPcmSource(Channels channels, double sample_rate, std::uint64_t frame_count) noexcept
        : channels_(std::move(channels)), sample_rate_(sample_rate), frame_count_(frame_count) {}

    Channels channels_;
    double sample_rate_;
    std::uint64_t frame_count_;
};

} // namespace daw::plugin_vst3
