/*
 * Builds immutable PCM sources from shared float buffers, one per channel. Both factories end in
 * create, which checks rate, channel count, missing buffers and equal lengths before it constructs
 * anything, so a refusal hands back text and no half-built source. channel_pointers then gives the
 * plain pointer list that the shim's bridge model takes.
 */
#include "daw/plugin_vst3/ara/pcm_source.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace daw::plugin_vst3 {
namespace {

bool is_usable_pcm_rate(double sample_rate) noexcept { return std::isfinite(sample_rate) && sample_rate > 0.0; }

constexpr const char* kPcmRateText = "ARA PCM sample rate must be finite and positive";

} // namespace

std::expected<AraPcmSource, std::string> AraPcmSource::create(std::vector<Channel> channels, double sample_rate) {
    if (!is_usable_pcm_rate(sample_rate)) return std::unexpected(kPcmRateText);
    if (channels.empty()) return std::unexpected("ARA PCM source must contain at least one channel");
    if (channels.size() > std::size_t{std::numeric_limits<std::int32_t>::max()}) {
        return std::unexpected("ARA PCM channel count is too large");
    }
    // Runs before the first buffer is dereferenced for its size; a null one anywhere in the list
    // is refused here.
    for (const Channel& channel : channels) {
        if (!channel) return std::unexpected("ARA PCM channel buffer is missing");
    }
    const std::size_t frames = channels.front()->size();
    // The bridge model carries the count as a signed 64-bit number, so a larger one would change
    // value in that cast.
    if (frames > std::size_t{std::numeric_limits<std::int64_t>::max()}) {
        return std::unexpected("ARA PCM frame count is too large");
    }
    for (const Channel& channel : channels) {
        if (channel->size() != frames) return std::unexpected("ARA PCM channels must have the same frame count");
    }
    return AraPcmSource(std::make_shared<const std::vector<Channel>>(std::move(channels)), sample_rate, frames);
}

std::expected<AraPcmSource, std::string> AraPcmSource::silent_stereo(std::uint32_t sample_rate,
                                                                     std::uint32_t frame_count) {
    // A refused rate allocates nothing.
    if (!is_usable_pcm_rate(double(sample_rate))) return std::unexpected(kPcmRateText);
    // Left and right share this one buffer: 48000 frames take 48000 floats, not 96000.
    auto silence = std::make_shared<const std::vector<float>>(frame_count, 0.0f);
    return create({silence, silence}, double(sample_rate));
}

// The pointers borrow from the channel buffers and own nothing, so something must keep those
// buffers alive while they are used.
std::vector<const float*> AraPcmSource::channel_pointers() const {
    std::vector<const float*> pointers;
    pointers.reserve(channels_->size());
    for (const Channel& channel : *channels_) pointers.push_back(channel->data());
    return pointers;
}

} // namespace daw::plugin_vst3
