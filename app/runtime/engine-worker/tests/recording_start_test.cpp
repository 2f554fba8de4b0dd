// Recording start: the transport and the punch range, the guards with their
// standard-error lines, own-signal captures through a capture tap, device
// input captures through the factory's rings, and the latency profiles.

#include "support/dispatch_rig.hpp"

#include "korvanel/engine_worker/recording_start.hpp"

#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

#include "daw/engine/track_input_source_id.hpp"

#include <gtest/gtest.h>

namespace korvanel::engine_worker {
namespace {

using testing::DispatchRig;
using testing::FakeProject;
using testing::FakeTrack;
namespace tc = transport_command;

// Builds the logical port table from id and endpoint pairs. The layout kind is read from the
// endpoint variant, so MonoInput{0} gives a Mono port and a StereoInput gives a Stereo one. All
// ports sit on the same device id.
daw::audio_graph::InputPortTable port_table(
    std::vector<std::pair<std::string, daw::audio_graph::PhysicalInputEndpoint>> ports) {
    std::map<daw::core::InputPortId, daw::audio_graph::InputPortBinding> bindings;
    for (auto& [id, endpoint] : ports) {
        const daw::core::InputPortId port{id};
        const auto kind = std::holds_alternative<daw::audio_graph::MonoInput>(endpoint)
                              ? daw::audio_graph::InputPortLayoutKind::Mono
                              : daw::audio_graph::InputPortLayoutKind::Stereo;
        // A map's emplace keeps an existing entry, so if a list names one port id twice, the first
        // endpoint wins.
        bindings.emplace(port, daw::audio_graph::InputPortBinding{{port, id, {kind, 0}},
                                                                  daw::audio_device::AudioDeviceId{"device"},
                                                                  endpoint});
    }
    return daw::audio_graph::InputPortTable(std::move(bindings));
}

// Hands out a new ring on each acquire and keeps the keys that were asked for and given back.
// Tests can change ring_rate and native_channels before starting; the default of two native
// channels is what makes a capture of channels 2 and 3 too wide.
struct RingFactory final : MixerInputFactoryPort {
    void tick_cleanup() override {}
    std::expected<std::shared_ptr<daw::audio_graph::InputRing>, std::string> acquire_capture_ring(
        std::string key, daw::audio_device::InputRingKey) override {
        acquired.push_back(key);
        auto consumer = daw::audio_graph::InputRingConsumer{std::make_shared<daw::core::FloatRing>(4096)};
        return std::make_shared<daw::audio_graph::InputRing>(nullptr, 4096, std::move(consumer), ring_rate, 128,
                                                             native_channels);
    }
    void release_capture_key(std::string_view key) override { released.emplace_back(key); }
    void release_capture_keys() override { released_all = true; }
    std::vector<std::string> acquired;
    std::vector<std::string> released;
    bool released_all = false;
    std::uint32_t ring_rate = 48'000;
    std::uint16_t native_channels = 2;
};

struct RecordingRig : DispatchRig {
    using DispatchRig::DispatchRig;
    // Calls start_recording directly on the test's thread instead of going through the rig's
    // command channel, and returns what it printed to standard error.
    std::string start(Command::RecordingStart command) {
        ::testing::internal::CaptureStderr();
        // The context is built for each start, so an input factory or latency registry assigned
        // after the rig was constructed is still picked up.
        DispatchContext c = context();
        start_recording(command, c);
        return ::testing::internal::GetCapturedStderr();
    }
    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend;
    void start_engine() {
        backend = audio_engine::testing::fake_backend_with_output();
        engine.store_engine(audio_engine::testing::start_fake_engine(backend));
    }
};

// The fraction is dropped before rounding up to a power of two: 48000 gives 19200 and then 32768,
// 44100 gives 17640 and then 32768, and 96000 gives 38400 and then 65536. A rate of 4 gives 1.6,
// cut to 1, which is already a power of two.
TEST(RecordingStart, TheCaptureTapRingHoldsTwoFifthsOfASecondRoundedUpToAPowerOfTwo) {
    EXPECT_EQ(capture_tap_ring_capacity(48'000), 32'768u);
    EXPECT_EQ(capture_tap_ring_capacity(44'100), 32'768u);
    EXPECT_EQ(capture_tap_ring_capacity(96'000), 65'536u);
    EXPECT_EQ(capture_tap_ring_capacity(4), 1u);
    EXPECT_EQ(capture_tap_ring_capacity(5), 2u);
}

// Marker 8 less a pre-roll of 2 gives a start at beat 6. The double's seek also overwrites the
// marker, so a punch-in of 8 shows that the marker was read before the transport moved.
TEST(RecordingStart, FromStoppedThePreRollMovesTheTransportBackAndThePunchInStaysAtTheMarker) {
    RecordingRig rig(FakeProject{{FakeTrack{"a", std::nullopt, true}}});
    rig.start_engine();
    rig.session.insertion_marker = 8.0;
    (void)rig.start(Command::RecordingStart{2.0, std::nullopt, std::nullopt});
    EXPECT_TRUE(rig.log->record_mode);
    EXPECT_TRUE(rig.session.playing());
    EXPECT_EQ(rig.session.position_beats(), 6.0);
    ASSERT_EQ(rig.script->spawned.size(), 1u);
    EXPECT_EQ(rig.script->spawned[0].start_beat, 6.0);
    EXPECT_EQ(rig.script->punch, (PunchRange{8.0, std::nullopt}));
}

// An explicit punch-in wins when its range is not empty. A range of 4 to 4 counts as no range, so
// the pre-roll decides: with one, the punch-in is beat 5, and without one nothing is stored. A
// punch-out without a punch-in is dropped.
TEST(RecordingStart, WhilePlayingThereIsNoSeekAndThePunchRangeFollowsItsRules) {
    struct Case {
        double pre_roll;
        std::optional<double> in;
        std::optional<double> out;
        PunchRange stored;
    };
    const Case cases[] = {
        {2.0, std::nullopt, std::nullopt, {5.0, std::nullopt}},
        {0.0, std::nullopt, std::nullopt, {std::nullopt, std::nullopt}},
        {0.0, 4.0, 4.0, {std::nullopt, std::nullopt}},
        {2.0, 4.0, 4.0, {5.0, std::nullopt}},
        {0.0, 4.0, 6.0, {4.0, 6.0}},
        {0.0, 4.0, std::nullopt, {4.0, std::nullopt}},
        {0.0, std::nullopt, 6.0, {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        RecordingRig rig;
        // Play from stopped jumps to the marker, so position and marker are both at beat 5 when
        // recording starts.
        rig.session.insertion_marker = 5.0;
        rig.run(Command::Transport{tc::Play{}});
        // Counted after Play has been drained, so the comparison covers just the commands that the
        // start itself sends.
        const std::size_t commands = rig.log->transport_commands.size();
        (void)rig.start(Command::RecordingStart{c.pre_roll, c.in, c.out});
        EXPECT_EQ(rig.log->transport_commands.size(), commands) << "the transport is not touched";
        EXPECT_EQ(rig.script->punch, c.stored);
    }
}

TEST(RecordingStart, GuardsPrintTheirLineAndStillStoreThePunchRange) {
    {
        // This rig has no project, so the session offers no capture candidates.
        RecordingRig rig;
        EXPECT_EQ(rig.start(Command::RecordingStart{0.0, 4.0, 8.0}),
                  "[audio-capture] RecordingStart ignored: no armed audio track with recordable input\n");
        EXPECT_EQ(rig.script->punch, (PunchRange{4.0, 8.0}));
    }
    RecordingRig rig(FakeProject{{FakeTrack{"a", std::nullopt, true}}});
    // Presetting the count makes the capture runtime report a running worker without any spawn,
    // which is why the spawned list can be expected to stay empty.
    rig.script->workers = 1;
    EXPECT_EQ(rig.start(Command::RecordingStart{0.0, 1.0, 3.0}),
              "[audio-capture] RecordingStart ignored: already recording\n");
    // Record mode is switched on even when the start is then refused because a worker is running.
    EXPECT_TRUE(rig.log->record_mode);
    EXPECT_EQ(rig.script->punch, (PunchRange{1.0, 3.0}));
    EXPECT_TRUE(rig.script->spawned.empty());
}

// A track without an input port records its own signal, which needs the engine. Without one the
// track is skipped, but the closing line with a count of zero is still printed.
TEST(RecordingStart, OwnSignalCapturesRegisterATapAndNeedARunningEngine) {
    FakeProject project{{FakeTrack{"own", std::nullopt, true}}};
    {
        RecordingRig rig(project);
        EXPECT_EQ(rig.start(Command::RecordingStart{}),
                  "[audio-capture] skip track=own: audio engine absent (MixerOutput capture)\n"
                  "[audio-capture] RecordingStart: 0 capture worker(s) started\n");
    }
    RecordingRig rig(project);
    rig.start_engine();
    RecordingLatencyRegistry registry;
    rig.latency_registry = &registry;
    EXPECT_EQ(rig.start(Command::RecordingStart{}),
              "[audio-capture] latency profile: track=own input=0 output=0 pdc=0\n"
              "[audio-capture] RecordingStart: 1 capture worker(s) started\n");
    ASSERT_EQ(rig.script->spawned.size(), 1u);
    const auto& feed = std::get<CaptureTapFeed>(rig.script->spawned[0].feed);
    EXPECT_EQ(feed.sample_rate, 48'000u);
    EXPECT_EQ(feed.ring->capacity(), 32'768u);
    EXPECT_EQ(rig.script->spawned[0].format, (CaptureFormat{2, 0, 2, 48'000}));
    // The tap is registered under the id derived from the track id, the same derivation the
    // session double uses in source_id_for_track.
    EXPECT_EQ(rig.script->taps, (std::vector{daw::engine::track_input_source_id("own")}));
}

// Of three armed tracks just one starts. "wide" gets a ring but needs channels 2 and 3 of a
// two-channel device, so its key is released again; "lost" fails at the port lookup and has no key
// to release. The input latency of 128 equals the figure the factory passes to its rings.
TEST(RecordingStart, InputPortCapturesResolveTheirPortTakeARingAndGetALatencyProfile) {
    FakeProject project{{FakeTrack{"in", "mic", true}, FakeTrack{"wide", "wide-port", true},
                         FakeTrack{"lost", "nowhere", true}}};
    RecordingRig rig(project);
    rig.engine.input_port_table()->store(
        port_table({{"mic", daw::audio_graph::StereoInput{0, 1}}, {"wide-port", daw::audio_graph::StereoInput{2, 3}}}));
    RingFactory factory;
    rig.input_factory = &factory;
    RecordingLatencyRegistry registry;
    rig.latency_registry = &registry;
    rig.start_engine();
    const std::string err = rig.start(Command::RecordingStart{});
    EXPECT_EQ(err, "[audio-capture] skip track=wide: input range (2, 2) exceeds native 2ch\n"
                   "[audio-capture] skip track=lost: logical input port nowhere is unmapped\n"
                   "[audio-capture] latency profile: track=in input=128 output=256 pdc=0\n"
                   "[audio-capture] RecordingStart: 1 capture worker(s) started\n");
    EXPECT_EQ(factory.released, (std::vector<std::string>{"wide"}));
    EXPECT_EQ(registry.profile_for("in"), (daw::scheduler::RecordingLatencyProfile{128, 256, 0, 0}));
}

TEST(RecordingStart, WithoutAnEngineInputPortTracksStartWithoutAProfile) {
    RecordingRig rig(FakeProject{{FakeTrack{"in", "mic", true}, FakeTrack{"own", std::nullopt, true}}});
    rig.engine.input_port_table()->store(port_table({{"mic", daw::audio_graph::MonoInput{0}}}));
    RingFactory factory;
    rig.input_factory = &factory;
    RecordingLatencyRegistry registry;
    // Seeds an old profile so that the default value expected at the end proves it was removed,
    // rather than never having been there.
    registry.install_profiles({{"in", {1, 2, 3}}});
    rig.latency_registry = &registry;
    EXPECT_EQ(rig.start(Command::RecordingStart{}),
              "[audio-capture] skip track=own: audio engine absent (MixerOutput capture)\n"
              "[audio-capture] RecordingStart: 1 capture worker(s) started\n");
    EXPECT_EQ(registry.profile_for("in"), daw::scheduler::RecordingLatencyProfile{});
}

} // namespace
} // namespace korvanel::engine_worker
