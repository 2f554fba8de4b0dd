#pragma once
// Renders a mixer block by block without a device (mixdowns): each call
// renders the output in chunks of at most 8192 samples from the current
// position and advances it by the frames rendered. One thread at a time; the
// mixer's offline render may allocate when its topology changed.

#include <cstdint>
#include <span>

#include "daw/mixer/mixer.hpp"

namespace daw::engine {

struct OfflineAudioDriver {
    static constexpr std::size_t kChunkSamples = 8192;

    mixer::Mixer mixer;
    std::uint64_t position = 0; // stereo frames rendered so far
    std::uint32_t sample_rate = 0;

    // `output` is interleaved stereo; an empty one does nothing.
    void render_block(std::span<float> output);
};

} // namespace daw::engine
