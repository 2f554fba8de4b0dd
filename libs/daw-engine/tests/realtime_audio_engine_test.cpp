// The audio block cycle: which device buffers it answers with silence, the
// loading state, long device blocks, the transport advance and where the mix
// and the extra hardware outputs land on the device channels.

#include <gtest/gtest.h>

#include "engine_rig.hpp"

namespace daw::engine {
namespace {

using namespace testing;
using MC = MasterCommand;
using audio_api::PhysicalOutputEndpoint;

// Adding the source and routing it must use the same id, or the track route in `routing` would not
// apply to it.
constexpr core::AudioSourceId kTone = 7000_id;

// Master on the device's first two channels; optionally track `kTone` on a
// second output, mono on channel 2.
mixer::HardwareRoutingPlan routing(bool tone_on_channel_two) {
    mixer::HardwareRoutingPlan plan;
    // Routes are indices shared by `output_buffers` and `output_endpoints`, so both lists must
    // grow together and in the same order. The master's entries go in first and take index 0.
    plan.master_route = 0;
    plan.output_buffers.emplace_back(8192, 0.0f);
    plan.output_endpoints.push_back(PhysicalOutputEndpoint::stereo_pair(0, 1));
    if (tone_on_channel_two) {
        // Index 1 is the buffer and endpoint pushed just below.
        plan.track_routes[kTone] = 1;
        plan.output_buffers.emplace_back(8192, 0.0f);
        plan.output_endpoints.push_back(PhysicalOutputEndpoint::channel(2));
    }
    return plan;
}

void render(EngineRig& rig, std::vector<float>& device, std::size_t frames) {
    DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, frames));
}

TEST(RealtimeAudioEngine, UntrustedBuffersGiveSilenceAndApplyNothing) {
    struct Case {
        const char* name;
        std::size_t samples;
        std::size_t frames;
        // Only the last case overrides this; a rate of 0 stands for a device that has not reported
        // one.
        std::uint32_t engine_rate = EngineRig::kRate;
    };
    const std::vector<Case> cases = {
        {"zero frames", 8, 0},
        {"length not a multiple of the frames", 9, 4},
        {"more frames than samples", 3, 4},
        {"frames but no buffer", 0, 256},
        {"more than 65535 channels", 65'536, 1},
        {"the device has not reported its rate yet", 512, 256, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case keeps the queued command and the clock of one case out of the next.
        EngineRig rig;
        rig.set_engine_rate(c.engine_rate);
        rig.clock().set_position(100);
        rig.clock().set_state(ClockState::Playing);
        rig.send(MC::SetMasterGain{0.5f});
        // Filled with a non-zero value, so the zeros counted below must have been written by the
        // engine.
        std::vector<float> device(c.samples, 3.0f);
        render(rig, device, c.frames);
        EXPECT_EQ(std::count(device.begin(), device.end(), 0.0f), static_cast<std::ptrdiff_t>(c.samples));
        // The gain command is still waiting, so the block was turned away before the queue was
        // drained.
        EXPECT_EQ(rig.queue().queued(), 1u);
        EXPECT_EQ(rig.clock().position(), 100u) << "the transport stands";
    }
}

TEST(RealtimeAudioEngine, EveryCallbackNotesTheDeviceTimingAndThePositionItStartsAt) {
    EngineRig rig;
    rig.clock().set_position(4800);
    rig.clock().set_state(ClockState::Playing);
    std::vector<float> device(512, 0.0f);
    // The noted position is where the block starts, 4800, not the 5056 it ends at.
    DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, 256, {123'456, 789, std::nullopt}));
    EXPECT_EQ(rig.callback_timing(), (LastCallbackTiming::Values{123'456, 789, 4800}));
    // A device without timing reads as 0; untrusted buffers are noted too.
    std::vector<float> empty;
    DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(empty, 256, {}));
    // The 256 frames come from the first block; the empty buffer notes the position but does not
    // move it.
    EXPECT_EQ(rig.callback_timing(), (LastCallbackTiming::Values{0, 0, 4800 + 256}));
}

TEST(RealtimeAudioEngine, APlayingBlockNotesItsDeviceFrameTimeWithThePositionItRenders) {
    EngineRig rig;
    std::vector<float> device(512, 0.0f);
    rig.clock().set_position(4800);
    rig.clock().set_state(ClockState::Playing);
    DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, 256, {}));
    // The block still advances the transport to 5056, which is why the next one pairs its frame
    // time 1000 with 4800 + 256.
    EXPECT_EQ(rig.playing_block(), std::nullopt) << "a device without frame times";
    DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, 256, {std::nullopt, std::nullopt, 1000}));
    EXPECT_EQ(rig.playing_block(), (LastCallbackTiming::PlayingBlock{1000, 4800 + 256}));
    rig.clock().set_state(ClockState::Stopped);
    // The frame time 1256 must not replace the stored pair, since a stopped block renders no new
    // transport position.
    DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, 256, {std::nullopt, std::nullopt, 1256}));
    EXPECT_EQ(rig.playing_block(), (LastCallbackTiming::PlayingBlock{1000, 4800 + 256})) << "a stopped block";
}

TEST(RealtimeAudioEngine, MixLandsOnTheMasterRouteAndExtraOutputsAddTheirs) {
    EngineRig rig(256, 4);
    rig.send(MC::AddSource{kTone, constant("tone", 0.5f)});
    rig.send(MC::AddSource{7001_id, constant("other", 0.25f)});
    std::vector<float> device(4 * 256, 0.0f);
    // Both sources are sent before any routing is installed, so this block has sound to mix but
    // nowhere to put it.
    DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, 256));
    // Without a master route the device stays silent.
    EXPECT_EQ(std::count(device.begin(), device.end(), 0.0f), 4 * 256);

    rig.send(MC::InstallHardwareRouting{routing(true)});
    for (int i = 0; i < 4; ++i) render(rig, device, 256); // past the strip smoothing
    // Samples are interleaved over four channels, so `4 * 255 + c` is channel c of the last frame.
    // If the tone still reached the master as well, this would read 0.75 rather than 0.25.
    EXPECT_NEAR(device[4 * 255 + 0], 0.25f, 1e-6); // only the other source reaches the master
    EXPECT_NEAR(device[4 * 255 + 1], 0.25f, 1e-6);
    EXPECT_NEAR(device[4 * 255 + 2], 0.5f, 1e-6); // the tone, folded to mono
    // No endpoint covers channel 3, so it is compared with exact zero instead of a tolerance.
    EXPECT_EQ(device[4 * 255 + 3], 0.0f);
}

// 5000 frames are 10'000 stereo samples, more than the 8192 of the routing buffer, so one device
// block cannot be rendered in a single pass.
TEST(RealtimeAudioEngine, LongDeviceBlocksAreRenderedInPiecesAndAdvanceTheTransport) {
    EngineRig rig(256, 2);
    rig.send(MC::InstallHardwareRouting{routing(false)});
    rig.send(MC::AddSource{7001_id, constant("dc", 0.25f)});
    rig.send(MC::TransportPlay{1000});
    std::vector<float> device(2 * 5000, 0.0f);
    // The first block applies the commands and lets the strip smoothing settle; only the second
    // one's samples are checked.
    DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, 5000));
    render(rig, device, 5000);
    // Both blocks count in full from the played position: 1000 + 10'000 = 11'000.
    EXPECT_EQ(rig.clock().position(), 1000u + 2 * 5000);
    // The source is constant, so a gap or a level step where two pieces meet would show as a frame
    // that differs from the last one.
    for (std::size_t f = 0; f < 5000; ++f) ASSERT_NEAR(device[2 * f], device[2 * 4999], 1e-6) << f;
    // A wholly silent buffer would pass the comparison above, so the level itself is checked too.
    EXPECT_GT(device[2 * 4999], 0.1f);
}

TEST(RealtimeAudioEngine, TransportFollowsTheClockState) {
    struct Case {
        const char* name;
        ClockState state;
        std::uint64_t advance;
    };
    const std::vector<Case> cases = {
        {"playing", ClockState::Playing, 256},
        {"paused", ClockState::Paused, 0},
        {"stopped", ClockState::Stopped, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.clock().set_position(100);
        rig.clock().set_state(c.state);
        std::vector<float> device(512, 0.0f);
        render(rig, device, 256);
        // Playing gives 100 + 256 = 356, the other states stay at 100. No routing is installed, so
        // the advance does not depend on there being an output.
        EXPECT_EQ(rig.clock().position(), 100 + c.advance);
    }
}

// Routing and a constant source are in place, so the silence can only come from the loading state.
TEST(RealtimeAudioEngine, LoadingBlocksAreSilentAndKeepThePosition) {
    EngineRig rig;
    rig.send(MC::InstallHardwareRouting{routing(false)});
    rig.send(MC::AddSource{7001_id, constant("dc", 0.25f)});
    rig.clock().set_state(ClockState::Loading);
    rig.send(MC::TransportSeek{777});
    std::vector<float> device(512, 1.0f);
    DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, 256));
    // Unlike a block with an untrusted buffer, a loading block does apply its commands, the seek
    // to 777 among them.
    EXPECT_EQ(rig.queue().queued(), 0u);
    EXPECT_EQ(rig.clock().position(), 777u);
    EXPECT_EQ(std::count(device.begin(), device.end(), 0.0f), 512);
    // A second block with nothing queued shows that the position is held, not just set again by
    // the seek.
    render(rig, device, 256);
    EXPECT_EQ(rig.clock().position(), 777u);
}

} // namespace
} // namespace daw::engine
