/*
 * Checks how a track's input choice becomes a mixer source, and how long the capture rings behind
 * it are held. A project input is first resolved against the port table and the buses into a build
 * spec; the factory then turns the spec into a source, with taps where the sound comes from
 * another track or a return. Rings live in a hub shared by monitoring and recording. Dropping a
 * track's key only marks the ring as unwanted, and the hub lets go of it at the next tick_cleanup,
 * so the tests count the hub's keys before and after that call.
 */
#include "korvanel/audio_engine/mixer_input_source_factory.hpp"
#include "korvanel/audio_engine/track_input_wiring.hpp"

#include <gtest/gtest.h>

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/engine/track_input_source_id.hpp"

namespace korvanel::audio_engine {
namespace {

using daw::audio_device::AudioDeviceId;
using daw::audio_device::FakeAudioBackend;
using daw::audio_graph::InputPortBinding;
using daw::audio_graph::InputPortTable;

// Ports "in12" (channels 0-1) and "in34" (channels 2-3) of a four-channel card.
InputPortTable card_ports() {
    std::map<daw::core::InputPortId, InputPortBinding> bindings;
    const auto bind = [&](const char* id, std::uint16_t left) {
        const daw::core::InputPortId port{id};
        // The id also serves as the port's display name. The cast is needed because left + 1 is
        // computed as an int, which braces won't narrow to 16 bits.
        bindings.emplace(port, InputPortBinding{{port, id, {}}, AudioDeviceId{"card"},
                                                daw::audio_graph::StereoInput{left, std::uint16_t(left + 1)}});
    };
    bind("in12", 0);
    bind("in34", 2);
    return InputPortTable(std::move(bindings));
}

class MixerInputFactoryTest : public ::testing::Test {
protected:
    // The factory already exists when this runs, but its hub shares this back end, so the card is
    // there by the time a test asks for a ring.
    void SetUp() override {
        daw::audio_device::FakeDevice card;
        card.info.id = AudioDeviceId{"card"};
        card.info.max_channels = 4;
        card.info.direction = daw::audio_device::AudioDeviceDirection::Input;
        card.info.is_default = true;
        backend->add_device(std::move(card));
    }

    // A name missing from the table is no error: it gives an interface input without a resolved
    // port, which the tests use as "unbound".
    MixerInputBuildSpec port_spec(const char* port) {
        return MixerInputBuildSpec::from_project(project::InputPortInput{port}, ports, {});
    }
    [[nodiscard]] std::size_t hub_keys() const { return factory.hub()->hub.active_keys_snapshot().size(); }

    // Must come before the factory, whose initialiser passes this pointer to the hub.
    std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
    InputPortTable ports = card_ports();
    RealMixerInputSourceFactory factory{
        std::make_shared<GuardedInputRingHub>(daw::audio_graph::InputRingHub(backend, 48'000))};
};

TEST_F(MixerInputFactoryTest, AnInterfaceInputGivesASourceWithoutTaps) {
    auto built = factory.build_with_taps("vox", port_spec("in12"));
    ASSERT_TRUE(built) << built.error().display();
    ASSERT_NE(built->source, nullptr);
    EXPECT_TRUE(built->taps.empty());
    // The key holds the device, the first channel and the number of channels, so "in12" is (0, 2)
    // and "in34" is (2, 2).
    EXPECT_EQ(factory.active_input_key("vox"), (InputRingKey{AudioDeviceId{"card"}, 0, 2}));
    EXPECT_EQ(hub_keys(), 1u);
}

TEST_F(MixerInputFactoryTest, ARangeBeyondTheOpenStreamFailsAndLeavesNothingBehind) {
    // The stream opened for the first pair carries two channels only.
    ASSERT_TRUE(factory.build_with_taps("vox", port_spec("in12")));
    // The card has four channels, but the range starts at 2 and needs 2 more, and the open stream
    // ends after 2. The second build must fail without adding a key or disturbing the ring of
    // "vox".
    auto built = factory.build_with_taps("gtr", port_spec("in34"));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(), "unsupported audio config: input port range (2, 2) exceeds native 2ch");
    EXPECT_FALSE(factory.active_input_key("gtr"));
    EXPECT_EQ(factory.hub()->hub.active_keys_snapshot(),
              (std::vector<InputRingKey>{{AudioDeviceId{"card"}, 0, 2}}));
}

TEST_F(MixerInputFactoryTest, AnInputThatNeedsNoRingDropsTheTracksKeyForTheNextCleanup) {
    // Three ways to need no ring: no input, another track's output, and an interface port the
    // table doesn't know.
    const MixerInputBuildSpec no_ring[] = {
        {NoInputSpec{}},
        {TrackOutputInputSpec{"drums"}},
        port_spec("unbound"),
    };
    for (const MixerInputBuildSpec& spec : no_ring) {
        // Each pass takes the ring afresh, as the pass before ended with an empty hub. The second
        // build drops the track's key but the hub still counts 1; the first cleanup releases it
        // and returns 1, and the next finds nothing and returns 0.
        ASSERT_TRUE(factory.build_with_taps("vox", port_spec("in12")));
        ASSERT_TRUE(factory.build_with_taps("vox", spec));
        EXPECT_FALSE(factory.active_input_key("vox"));
        EXPECT_EQ(hub_keys(), 1u) << "released by the cleanup, not the build";
        EXPECT_EQ(factory.tick_cleanup(), 1u);
        EXPECT_EQ(hub_keys(), 0u);
        EXPECT_EQ(factory.tick_cleanup(), 0u);
    }
}

TEST_F(MixerInputFactoryTest, MonitoringAndRecordingTheSameChannelsAreForgottenTogether) {
    ASSERT_TRUE(factory.build_with_taps("vox", port_spec("in12")));
    // The same device and channels that "in12" monitors, so both uses want an equal key.
    ASSERT_TRUE(factory.acquire_capture_ring("vox", {AudioDeviceId{"card"}, 0, 2}));
    EXPECT_EQ(factory.tick_cleanup(), 0u) << "both keys are wanted";
    // Must drop the monitoring key and the capture key alike; if either were kept, the cleanup
    // would still find the ring wanted and the count would stay at 1.
    factory.forget_track("vox");
    factory.tick_cleanup();
    EXPECT_EQ(hub_keys(), 0u);
    EXPECT_FALSE(factory.active_input_key("vox"));
}

// A capture ring can be held under a name for which no source was built. Releasing the name leaves
// the hub's count at 1 until the cleanup runs.
TEST_F(MixerInputFactoryTest, AReleasedCaptureKeyIsGivenBackByTheCleanup) {
    ASSERT_TRUE(factory.acquire_capture_ring("take-1", {AudioDeviceId{"card"}, 2, 2}));
    factory.release_capture_key("take-1");
    EXPECT_EQ(hub_keys(), 1u);
    EXPECT_EQ(factory.tick_cleanup(), 1u);
    EXPECT_EQ(hub_keys(), 0u);
}

TEST_F(MixerInputFactoryTest, ATrackOutputReadsATapTheUpstreamTrackFills) {
    auto built = factory.build_with_taps("vox", {TrackOutputInputSpec{"drums"}});
    ASSERT_TRUE(built);
    ASSERT_EQ(built->taps.size(), 1u);
    // std::get throws if the tap is of the return kind, which fails the test.
    const auto& tap = std::get<TrackTapRegistration>(built->taps[0]);
    EXPECT_EQ(tap.upstream_source_id, daw::engine::track_input_source_id("drums"));
    EXPECT_EQ(tap.tap->length(), RealMixerInputSourceFactory::kTapSamples);
    EXPECT_EQ(built->source->debug_label(), "TrackOutputTap(upstream=drums)");
}

// One wiring for the live engine and offline renders: the same description
// and taps, a track output fed from the upstream's instrument when it has one;
// only live does an interface input open its device.
TEST_F(MixerInputFactoryTest, LiveAndOfflineWiringDifferOnlyInTheDevices) {
    using daw::audio_graph::GraphInput;
    // Stands for the instrument on the upstream track; its id differs from the track input id, so
    // the case below can tell which of the two feeds the tap.
    const daw::core::AudioSourceId instrument{7};
    struct Case {
        const char* name;
        MixerInputBuildSpec spec;
        std::optional<daw::core::AudioSourceId> upstream_instrument;
        GraphInput input;
        bool live_source;
        bool offline_source;
        std::optional<daw::core::AudioSourceId> fed_from; // of the track tap, if any
    };
    // A track output normally feeds from the upstream's track input id; with an instrument given,
    // "keys" must feed from id 7 instead. The return case expects no feeding id although it has a
    // tap, because that tap is of another kind.
    const Case cases[] = {
        {"no input", {NoInputSpec{}}, std::nullopt, GraphInput::none(), false, false, std::nullopt},
        {"interface input", port_spec("in12"), std::nullopt, GraphInput::input_port(), true, false, std::nullopt},
        {"track output", {TrackOutputInputSpec{"drums"}}, std::nullopt, GraphInput::track("drums"), true, true,
         daw::engine::track_input_source_id("drums")},
        {"instrument track output", {TrackOutputInputSpec{"keys"}}, instrument, GraphInput::track("keys"), true, true,
         instrument},
        {"return output", {ReturnOutputInputSpec{"fx", 3}}, std::nullopt, GraphInput::return_bus("fx"), true, true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool live : {true, false}) {
            // A null factory is what makes the wiring an offline one. The interface input then
            // still succeeds and keeps its description, but comes without a source.
            auto wiring = build_track_input_wiring("vox", c.spec, live ? &factory : nullptr, c.upstream_instrument);
            ASSERT_TRUE(wiring) << wiring.error().display();
            EXPECT_EQ(wiring->input, c.input);
            EXPECT_EQ(wiring->source != nullptr, live ? c.live_source : c.offline_source) << live;
            // get_if gives null for a return tap, so that case compares as nullopt, just like one
            // with no taps.
            const auto* tap = wiring->taps.empty() ? nullptr : std::get_if<TrackTapRegistration>(&wiring->taps[0]);
            EXPECT_EQ(tap ? std::optional(tap->upstream_source_id) : std::nullopt, c.fed_from) << live;
        }
    }
    // The later cases give "vox" other inputs, but no cleanup has run, so the ring from the live
    // interface case is still counted.
    EXPECT_EQ(hub_keys(), 1u) << "only the live interface input holds a ring";
}

TEST(MixerInputBuildSpec, AReturnFeedsFromTheBusItsRoleNames) {
    std::vector<project::BusTrack> buses(2);
    buses[0].id = "return-12";
    buses[0].role = project::ReturnRole{5};
    buses[1].id = "master-7";
    buses[1].role = project::MasterRole{};
    const InputPortTable no_ports;
    struct Case {
        const char* id;
        std::uint8_t index;
    };
    // A bus found with a return role decides the index: "return-12" gives 5, not 12. Otherwise the
    // number ending the id is used, as for "12" and for "master-7", whose bus isn't a return. With
    // no number, or one too large for 8 bits such as 300, the index is 0; 255 still fits.
    const Case cases[] = {{"return-12", 5}, {"12", 12}, {"bus300", 0}, {"reverb", 0}, {"a255", 255},
                          {"master-7", 7}};
    // No device is added, as a return is read from a tap and opens no stream.
    auto backend = std::make_shared<FakeAudioBackend>();
    RealMixerInputSourceFactory factory{
        std::make_shared<GuardedInputRingHub>(daw::audio_graph::InputRingHub(backend, 48'000))};
    for (const Case& c : cases) {
        const auto spec = MixerInputBuildSpec::from_project(
            project::MixerOutputInput{project::MixerOutputKind::Return, c.id}, no_ports, buses);
        auto built = factory.build_with_taps("vox", spec);
        ASSERT_TRUE(built) << c.id;
        ASSERT_EQ(built->taps.size(), 1u);
        EXPECT_EQ(std::get<ReturnTapRegistration>(built->taps[0]).return_index, c.index) << c.id;
        EXPECT_EQ(built->source->debug_label(), "ReturnOutputTap(index=" + std::to_string(c.index) + ")") << c.id;
    }
}

TEST(MixerInputBuildSpec, ProjectInputsMapToTheirKinds) {
    const InputPortTable ports = card_ports();
    using project::MixerOutputInput;
    using project::MixerOutputKind;
    EXPECT_TRUE(std::holds_alternative<NoInputSpec>(
        MixerInputBuildSpec::from_project(project::TrackSourceInput{}, ports, {}).value));
    // The master can't be an input to a track, so it maps to no input, like a track source.
    EXPECT_TRUE(std::holds_alternative<NoInputSpec>(
        MixerInputBuildSpec::from_project(MixerOutputInput{MixerOutputKind::Master, "__master__"}, ports, {}).value));
    EXPECT_EQ(std::get<TrackOutputInputSpec>(
                  MixerInputBuildSpec::from_project(MixerOutputInput{MixerOutputKind::Track, "drums"}, ports, {}).value),
              TrackOutputInputSpec{"drums"});
    const auto bound = MixerInputBuildSpec::from_project(project::InputPortInput{"in34"}, ports, {});
    // The pair is first channel and count, not left and right: channels 2 and 3 give (2, 2).
    EXPECT_EQ(std::get<AudioInterfaceInputSpec>(bound.value).resolved->channel_range(), (std::pair<std::uint16_t, std::uint16_t>{2, 2}));
    const auto unbound = MixerInputBuildSpec::from_project(project::InputPortInput{"nowhere"}, ports, {});
    // An unknown port keeps its interface kind and merely lacks a binding, so it stays distinct
    // from a track set to no input.
    EXPECT_FALSE(std::get<AudioInterfaceInputSpec>(unbound.value).resolved);
}

} // namespace
} // namespace korvanel::audio_engine
