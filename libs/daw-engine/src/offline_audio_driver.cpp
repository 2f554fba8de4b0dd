/*
 * Renders a buffer through the mixer in chunks of at most `kChunkSamples`, moving the position on
 * by one frame per two samples.
 */
#include "daw/engine/offline_audio_driver.hpp"

#include <algorithm>

namespace daw::engine {

void OfflineAudioDriver::render_block(std::span<float> output) {
    while (!output.empty()) {
        const std::size_t chunk = std::min(output.size(), kChunkSamples);
        mixer.render(position, sample_rate, output.first(chunk));
        position += chunk / 2;
        output = output.subspan(chunk);
    }
}

} // namespace daw::engine
