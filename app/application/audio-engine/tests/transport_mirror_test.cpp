/*
 * Sends playback intents through dispatch_audio_mirror to an engine on a fake 44.1 kHz device and
 * watches the engine's clock. A new position shows in the clock right after the dispatch, while
 * playing, paused and stopped are checked after a pumped block. The other tests cover a full
 * command ring, a state without an engine and the MIDI epoch.
 */
#include "korvanel/audio_engine/transport_mirror.hpp"

#include <gtest/gtest.h>

#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

namespace korvanel::audio_engine {
namespace {

using daw::engine::ClockState;
using testing::fake_backend_with_output;
using testing::start_fake_engine;
namespace intent = playback::audio_intent;

struct MirrorRig {
    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend = fake_backend_with_output(44'100);
    AudioEngineState state;
    MirrorRig() { state.store_engine(start_fake_engine(backend, 44'100)); }
    // Refers to the clock the engine holds, so use it only while the engine stays in `state`.
    daw::engine::SharedAudioClock& clock() {
        return *state.with_engine([](AudioEngine* engine) { return engine->clock().get(); });
    }
    void pump(std::uint32_t frames) {
        ASSERT_EQ(backend->pump(daw::audio_device::AudioDeviceId{"name:v1:out:Fake Out"}, frames), 1u);
    }
};

TEST(TransportMirror, PlayStoresItsPositionAtOnceAndQueuesItForTheAudioThread) {
    MirrorRig rig;
    EXPECT_EQ(dispatch_audio_mirror(intent::Play{.seconds = 1.5}, rig.state), std::nullopt);
    // 1.5 s at 44,100 samples per second is sample 66,150, seen before any block has run.
    EXPECT_EQ(rig.clock().position(), 66'150u);
    rig.pump(256);
    EXPECT_EQ(rig.clock().state(), ClockState::Playing);
    EXPECT_EQ(rig.clock().position(), 66'150u + 256u);

    EXPECT_EQ(dispatch_audio_mirror(intent::Seek{.seconds = -3.0}, rig.state), std::nullopt);
    // A seek before the start is held at sample 0.
    EXPECT_EQ(rig.clock().position(), 0u);
    EXPECT_EQ(dispatch_audio_mirror(intent::Pause{}, rig.state), std::nullopt);
    rig.pump(256);
    EXPECT_EQ(rig.clock().state(), ClockState::Paused);
    EXPECT_EQ(dispatch_audio_mirror(intent::Stop{}, rig.state), std::nullopt);
    rig.pump(256);
    EXPECT_EQ(rig.clock().state(), ClockState::Stopped);
}

TEST(TransportMirror, APlayTheFullRingRefusesComesBackWithTheClockUnchanged) {
    MirrorRig rig;
    // Neither 0 nor the 66,150 of the refused play, so a reset or a stored position would both
    // show.
    rig.clock().set_position(1'000);
    int queued = 0;
    for (; queued < 100; ++queued) {
        // A returned value is a refused command, which means the ring is full. Nothing pumps here,
        // so the pauses pile up, and they leave the position alone.
        if (dispatch_audio_mirror(intent::Pause{}, rig.state)) break;
    }
    ASSERT_LT(queued, 100) << "the ring never filled";
    auto refused = dispatch_audio_mirror(intent::Play{.seconds = 1.5}, rig.state);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->error.display(), "audio command queue is full");
    const auto* play = std::get_if<daw::engine::MasterCommand::TransportPlay>(&refused->command);
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->position, 66'150u);
    EXPECT_EQ(rig.clock().position(), 1'000u);
}

TEST(TransportMirror, WithoutAnEngineTheIntentIsDropped) {
    AudioEngineState state;
    // nullopt therefore does not prove that a command was queued: it is also the answer when there
    // is no engine to take it.
    EXPECT_EQ(dispatch_audio_mirror(intent::Play{.seconds = 1.0}, state), std::nullopt);
    EXPECT_EQ(dispatch_audio_mirror(intent::AdvanceMidiEpoch{3}, state), std::nullopt);
    EXPECT_EQ(state.position_samples(), 0u);
}

TEST(TransportMirror, MidiEpochsReachTheEngine) {
    MirrorRig rig;
    EXPECT_EQ(dispatch_audio_mirror(intent::AdvanceMidiEpoch{7}, rig.state), std::nullopt);
    // Read without a pump, so the epoch must be known to the engine as soon as the dispatch
    // returns.
    EXPECT_EQ(rig.state.with_engine([](const AudioEngine* engine) { return engine->last_midi_generation(); }), 7u);
}

} // namespace
} // namespace korvanel::audio_engine
