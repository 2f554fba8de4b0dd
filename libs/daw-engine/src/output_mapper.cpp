/*
 * Places a stereo mix on the channels of an interleaved device buffer. `map_stereo` clears the
 * buffer first, while `add_stereo` keeps its contents, so several mixes can share one buffer.
 * Endpoint channels that the device lacks get nothing.
 */
#include "daw/engine/output_mapper.hpp"

#include <algorithm>

namespace daw::engine {

OutputMapper OutputMapper::from_endpoint(std::optional<audio_api::PhysicalOutputEndpoint> endpoint) noexcept {
    if (!endpoint) return none();
    if (endpoint->kind == audio_api::PhysicalOutputEndpoint::kStereoPair) return stereo(endpoint->first, endpoint->second);
    return mono(endpoint->first);
}

void OutputMapper::map_stereo(std::span<const float> stereo, std::span<float> device, std::size_t frames) const noexcept {
    std::fill(device.begin(), device.end(), 0.0f);
    add_stereo(stereo, device, frames);
}

void OutputMapper::add_stereo(std::span<const float> stereo, std::span<float> device, std::size_t frames) const noexcept {
    if (frames == 0 || stereo.size() / 2 < frames || device.size() < frames) return;
    // 2048 samples over 512 frames make 4 channels. The test above rules out division by zero and
    // keeps the result at 1 or more.
    const std::size_t channels = device.size() / frames;
    switch (kind_) {
    case Kind::None: return;
    case Kind::Mono:
        if (first_ >= channels) return;
        for (std::size_t f = 0; f < frames; ++f) {
            // Averaging keeps the level of equal sides: 0.6 and 0.6 give 0.6.
            device[f * channels + first_] += (stereo[2 * f] + stereo[2 * f + 1]) * 0.5f;
        }
        return;
    case Kind::Stereo:
        if (first_ == second_ || first_ >= channels || second_ >= channels) return;
        for (std::size_t f = 0; f < frames; ++f) {
            device[f * channels + first_] += stereo[2 * f];
            device[f * channels + second_] += stereo[2 * f + 1];
        }
        return;
    }
}

} // namespace daw::engine
