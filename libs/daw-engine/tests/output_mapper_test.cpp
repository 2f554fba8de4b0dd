/*
 * Checks how an interleaved stereo mix is laid onto an interleaved device buffer with any number
 * of channels. Mapping clears the device buffer before it writes, so a mapping that does not fit
 * leaves zeros, while adding sums into what is already there. A mapper is a plain comparable
 * value, built directly or from the endpoint of the master route.
 */
#include "daw/engine/output_mapper.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "daw/testing/allocation_trap.hpp"

namespace daw::engine {
namespace {

// Both buffer sizes are counted in samples and are set apart from the frame count, so that a case
// can describe buffers that do not match it. The expected vector covers the whole device buffer.
struct MapCase {
    const char* name;
    OutputMapper mapper;
    std::size_t device_samples;
    std::size_t frames;
    std::size_t stereo_samples;
    std::vector<float> expected;
};

// The stereo mix of every case: frame f is (left 1 + f, right 10 + f).
std::vector<float> stereo_mix(std::size_t samples) {
    std::vector<float> mix(samples);
    // Every sample of a short mix is different, so a swapped channel or a shifted frame shows up:
    // four samples give 1, 10, 2, 11.
    for (std::size_t i = 0; i < samples; ++i) mix[i] = (i % 2 == 0 ? 1.0f : 10.0f) + static_cast<float>(i / 2);
    return mix;
}

TEST(OutputMapper, MapsTheMixOntoTheDeviceChannels) {
    // The channel count is device samples divided by frames, rounded down: 8 / 2 is 4, and 5 / 2
    // is 2 with one sample left over. Mono takes the mean of both sides, (1 + 10) / 2 = 5.5. An
    // unusable pair, a channel out of range, zero frames or a short buffer writes nothing, yet the
    // buffer is still cleared.
    const std::vector<MapCase> cases = {
        {"stereo pair on channels 0 and 1 of two", OutputMapper::stereo(0, 1), 4, 2, 4, {1, 10, 2, 11}},
        {"swapped pair", OutputMapper::stereo(1, 0), 4, 2, 4, {10, 1, 11, 2}},
        {"pair on channels 2 and 3 of four", OutputMapper::stereo(2, 3), 8, 2, 4, {0, 0, 1, 10, 0, 0, 2, 11}},
        {"mono fold on channel 1 of three", OutputMapper::mono(1), 6, 2, 4, {0, 5.5f, 0, 0, 6.5f, 0}},
        {"five samples for two frames: two channels, the fifth stays 0", OutputMapper::stereo(0, 1), 5, 2, 4,
         {1, 10, 2, 11, 0}},
        {"pair with equal channels", OutputMapper::stereo(1, 1), 4, 2, 4, {0, 0, 0, 0}},
        {"pair with a channel at the channel count", OutputMapper::stereo(0, 2), 4, 2, 4, {0, 0, 0, 0}},
        {"mono channel beyond the device", OutputMapper::mono(2), 4, 2, 4, {0, 0, 0, 0}},
        {"no mapping", OutputMapper::none(), 4, 2, 4, {0, 0, 0, 0}},
        {"zero frames", OutputMapper::stereo(0, 1), 4, 0, 4, {0, 0, 0, 0}},
        {"mix shorter than the frames", OutputMapper::stereo(0, 1), 4, 2, 3, {0, 0, 0, 0}},
        {"device shorter than the frames", OutputMapper::mono(0), 1, 2, 4, {0}},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> mix = stereo_mix(c.stereo_samples);
        std::vector<float> device(c.device_samples, -7.0f); // stale data must be cleared
        // Both buffers exist before the trap begins, so it covers the mapping alone.
        DAW_EXPECT_NO_ALLOCATION(c.mapper.map_stereo(mix, device, c.frames));
        EXPECT_EQ(device, c.expected);
    }
}

TEST(OutputMapper, AddingKeepsWhatTheDeviceBufferHolds) {
    const std::vector<float> mix = stereo_mix(4);
    std::vector<float> device = {100, 100, 100, 100, 100, 100};
    // Six samples over two frames make three channels, so channel 2 sits at indexes 2 and 5. These
    // gain 5.5 and 6.5, and the other samples keep their 100.
    OutputMapper::mono(2).add_stereo(mix, device, 2);
    EXPECT_EQ(device, (std::vector<float>{100, 100, 105.5f, 100, 100, 106.5f}));
}

TEST(OutputMapper, FollowsTheEndpointOfTheMasterRoute) {
    using audio_api::PhysicalOutputEndpoint;
    // A route without an endpoint gives the mapper that writes no channel, and below a
    // single-channel endpoint gives the mono fold.
    EXPECT_EQ(OutputMapper::from_endpoint(std::nullopt), OutputMapper::none());
    EXPECT_EQ(OutputMapper::from_endpoint(PhysicalOutputEndpoint::channel(3)), OutputMapper::mono(3));
    EXPECT_EQ(OutputMapper::from_endpoint(PhysicalOutputEndpoint::stereo_pair(4, 5)), OutputMapper::stereo(4, 5));
}

} // namespace
} // namespace daw::engine
