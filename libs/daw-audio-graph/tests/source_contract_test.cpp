// The three sources as the mixer sees them: through the AudioSource interface,
// rendered with a block context, with the queries the mixer reads when a source
// is added.

#include <gtest/gtest.h>

#include "daw/audio_api/audio_source.hpp"
#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/audio_graph/audio_interface_input_source.hpp"
#include "daw/audio_graph/input_ring_hub.hpp"
#include "daw/audio_graph/mapped_pcm_source.hpp"
#include "daw/audio_graph/timeline_pcm_source.hpp"
#include "daw/testing/allocation_trap.hpp"
#include "daw/audio_graph/testing/fake_time_stretcher.hpp"

namespace daw::audio_graph {
namespace {

// Both channels of frame i hold the value i, so a rendered sample tells which source frame it was
// read from.
SharedPcm ramp(std::size_t frames) {
    auto pcm = std::make_shared<std::vector<float>>(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) (*pcm)[2 * i] = (*pcm)[2 * i + 1] = float(i);
    return pcm;
}

// What a source should answer to the mixer's queries. `type_visible` is true when `as_any_mut`
// must hand back the source's own address, and false when it must give anything else.
struct Expectation {
    std::string_view label;
    std::uint32_t latency;
    bool gated;
    bool type_visible;
};

// Neither finished nor in need of main-thread reclaim is demanded of every source, so those two
// have no field in `Expectation`.
void expect_contract(audio_api::AudioSource& source, const Expectation& e) {
    EXPECT_EQ(source.debug_label(), e.label);
    EXPECT_EQ(source.latency_samples(), e.latency);
    EXPECT_EQ(source.transport_gated(), e.gated);
    EXPECT_FALSE(source.is_finished());
    EXPECT_FALSE(source.needs_main_thread_reclaim());
    EXPECT_EQ(source.as_any_mut() == &source, e.type_visible);
}

TEST(SourceContract, ClipSourcesRenderAtTheContextPositionAndAreGated) {
    audio_api::ProcessContext context;
    context.sample_position = 40;
    context.sample_rate = 48000;
    context.frames = 4;

    TimelinePcmSource timeline({}, "timeline clip", ramp(100), 0, 100, 0);
    testing::StretcherLog log;
    // One segment over 0 to 100 at rate 1.0 from source position 0.0: the mapped clip must then
    // give the same samples as the plain timeline clip.
    auto map = SourceTimeMap::create({{0, 100, 0.0, 1.0}});
    ASSERT_TRUE(map);
    MappedPcmSource mapped(std::move(*map), ClipStretchRuntime(std::make_unique<testing::FakeTimeStretcher>(log, 0), 8192),
                           {}, std::vector<float>(16384), "warped clip", ramp(100));

    // The casts give both list elements one pointer type; without them the braced list could not
    // be deduced.
    for (audio_api::AudioSource* source : {static_cast<audio_api::AudioSource*>(&timeline),
                                           static_cast<audio_api::AudioSource*>(&mapped)}) {
        // Four stereo frames, matching `context.frames`, allocated before the trap so that only
        // the render is measured.
        std::vector<float> block(8, 0.0f);
        DAW_EXPECT_NO_ALLOCATION(source->render_with_context(context, block));
        // Position 40 on the ramp gives frames 40 to 43, each value once per channel.
        EXPECT_EQ(block, (std::vector<float>{40, 40, 41, 41, 42, 42, 43, 43})) << source->debug_label();
        // The clips cover frames 0 to 99, so a window starting at 100 lies just past their end.
        EXPECT_TRUE(source->is_silent_for_window(100, 10));
    }
    expect_contract(timeline, {"timeline clip", 0, true, true});
    expect_contract(mapped, {"warped clip", 0, true, true});
}

TEST(SourceContract, ALiveInputIsUngatedAndReportsItsDeviceBuffer) {
    auto backend = std::make_shared<audio_device::FakeAudioBackend>();
    audio_device::FakeDevice d;
    d.info.id = audio_device::AudioDeviceId{"card"};
    d.info.max_channels = 2;
    d.info.direction = audio_device::AudioDeviceDirection::Input;
    backend->add_device(d);
    InputRingHub hub(backend, 48000);
    // The 0 and 2 here come back as "ch=0+2" in the label checked below.
    const audio_device::InputRingKey key{d.info.id, 0, 2};
    auto ring = hub.acquire(key);
    ASSERT_TRUE(ring);
    auto source = AudioInterfaceInputSource::create(*ring, key, 48000);
    ASSERT_TRUE(source);
    expect_contract(**source, {"AudioInterfaceInput(device=Some(\"card\"), ch=0+2, sr=48000 -> 48000)", 512, false, false});
    // Unlike a clip, a live input has no known extent from which silence could be foretold.
    EXPECT_FALSE((*source)->is_silent_for_window(0, 128));
}

} // namespace
} // namespace daw::audio_graph
