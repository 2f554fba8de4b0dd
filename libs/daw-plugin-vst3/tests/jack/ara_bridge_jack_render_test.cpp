// A bridge of the fake ARA plug-in activated and processed inside a real JACK
// process callback (server named by KORVANEL_TEST_JACK_SERVER; skipped
// without one), with the allocation trap on JACK's thread: the start request
// the plug-in makes from its process call reaches the transport through the
// coordinator.

#include "daw/testing/allocation_trap.hpp"

#include "daw/audio_jack/testing/jack_test_client.hpp"

#include "ara_bridge_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace daw::plugin_vst3 {
namespace {

using namespace testing;
using audio_jack::testing::JackTestClient;

// Sixteen periods of constant input go through one bridged plug-in on JACK's thread.
// BridgeRenderer holds the buffers and the context; its static render is the callback, and it
// reports to the test through a failure count. The test scripts the fake before instantiating it,
// activates the bridge before the run, and looks for the transport request in the host's sink
// after the run returns. Deactivate and destroy then follow in that order.
constexpr int kBridgePeriods = 16;

// Everything the callback touches, made before the client starts.
struct BridgeRenderer {
    BridgeRenderer(plugin_api::PluginInstance& bridge, jack_nframes_t frames, std::uint32_t rate)
        : bridge(bridge), frames(frames), input(2 * frames, 0.25f), output(2 * frames) {
        context.sample_rate = rate;
        context.frames = frames;
        context.playing = true;
    }

    static void render(void* self, jack_nframes_t frames, float* left, float* right) {
        auto& r = *static_cast<BridgeRenderer*>(self);
        // Lives until the end of the function, so creating the block, calling the plug-in and
        // copying the output are under the trap together.
        daw::testing::RealtimeSection realtime;
        auto block = plugin_api::PluginProcessBlock::create(
            r.context, *audio_api::InputAudioBuffer::create(r.input, frames, 2),
            *audio_api::OutputAudioBuffer::create(r.output, frames, 2), {}, r.midi_out);
        // The order matters: a missing block is never dereferenced, and a period of another length
        // counts as a failure without reaching the plug-in.
        if (!block || frames != r.frames || !r.bridge.process_audio(*block)) r.failures.fetch_add(1);
        for (jack_nframes_t i = 0; i < frames; ++i) {
            // JACK wants one buffer per channel while the plug-in's output is interleaved: frame 3
            // comes from samples 6 and 7.
            left[i] = r.output[2 * i];
            right[i] = r.output[2 * i + 1];
        }
        r.context.sample_position += frames;
    }

    // Held by reference, so the instance must outlive the renderer.
    plugin_api::PluginInstance& bridge;
    jack_nframes_t frames;
    std::vector<float> input, output;
    audio_api::FixedMidiEventBuffer midi_out;
    transport::ProcessContext context;
    // Atomic because JACK's thread adds to it and the test's thread reads it.
    std::atomic<int> failures{0};
};

TEST(AraBridgeJackRender, AStartRequestMadeInTheAudioCallbackReachesTheTransport) {
    auto client = JackTestClient::open("ara-bridge-render-test");
    if (!client) GTEST_SKIP() << client.error();
    BridgeHost bridges;
    AraFakeControls fake(test_bundle("Ara"));
    // Asks for a single start request, so the sink must hold exactly one entry although sixteen
    // periods run.
    fake.configure(ara_script([](DtpAraScript& s) { s.process_start_requests = 1; }));
    auto made = bridges.instantiate(test_bundle("Ara"));
    ASSERT_TRUE(made) << made.error().display();
    // Instantiation has other outcomes than a bridge; this keeps the test from going on with one
    // of those.
    ASSERT_TRUE(std::holds_alternative<ara_bridge_outcome::Bridged>(made->outcome));
    plugin_api::PluginInstance& bridge = *made->instance;
    ASSERT_TRUE(bridge.activate((*client)->sample_rate(), (*client)->buffer_size()));

    BridgeRenderer renderer(bridge, (*client)->buffer_size(), (*client)->sample_rate());
    // Taken just before the run, so violations counted earlier do not fail this test.
    const std::size_t violations = daw::testing::realtime_violations();
    EXPECT_EQ((*client)->run(&BridgeRenderer::render, &renderer, kBridgePeriods), kBridgePeriods);
    EXPECT_EQ(daw::testing::realtime_violations(), violations) << "an allocation in the audio callback";
    EXPECT_EQ(renderer.failures.load(), 0);
    // Waits instead of reading at once, as the request may arrive after the callback that made it.
    EXPECT_THAT(bridges.sink->wait_for(1),
                ::testing::ElementsAre(plugin_api::PluginTransportRequest(plugin_api::StartPlayback{})));

    ASSERT_TRUE(bridge.deactivate());
    ASSERT_TRUE(bridge.destroy());
    EXPECT_TRUE(daw::testing::eventually([&] { return !made->control->running(); }, kBridgeEffectWait));
}

} // namespace
} // namespace daw::plugin_vst3
