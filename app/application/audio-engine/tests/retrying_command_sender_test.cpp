#include "korvanel/audio_engine/retrying_command_sender.hpp"

#include <gtest/gtest.h>

#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

namespace korvanel::audio_engine {
namespace {

using testing::kOrdinaryRingSlots;

class RetryingCommandSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        state.store_engine(testing::start_fake_engine(backend));
        device = state.with_engine([](const AudioEngine* engine) { return engine->resolved_device_id(); });
    }
    void fill_ring(int free_slots) {
        for (int i = 0; i < kOrdinaryRingSlots - free_slots; ++i) {
            ASSERT_TRUE(state.send(MasterCommand::SetMasterGain{0.5f}));
        }
    }
    // A pause that lets the audio thread drain the ring from the `drain_at`th pause on.
    RetryPause draining_from(int drain_at) {
        return [this, drain_at](std::chrono::milliseconds pause) {
            EXPECT_EQ(pause, RetryingCommandSender::kPause);
            if (++pauses >= drain_at) (void)backend->pump(device, 256);
        };
    }
    static CommandMaker gain(float value) {
        return [value] { return MasterCommand{MasterCommand::SetMasterGain{value}}; };
    }
    [[nodiscard]] float last_gain() const {
        return state.with_engine([](const AudioEngine* engine) { return engine->last_master_gain(); });
    }

    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend = testing::fake_backend_with_output();
    daw::audio_device::AudioDeviceId device;
    AudioEngineState state;
    int pauses = 0;
};

TEST_F(RetryingCommandSenderTest, AFullRingIsRetriedUntilItDrains) {
    fill_ring(0);
    RetryingCommandSender sender(state, draining_from(3));
    ASSERT_TRUE(sender.send(gain(0.25f)));
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(last_gain(), 0.25f);
}

TEST_F(RetryingCommandSenderTest, ARingFullForTheWholeLimitUndoesWhatWasSent) {
    fill_ring(1);
    // The ring drains only once the second command has given up.
    RetryingCommandSender sender(state, draining_from(101));
    ASSERT_TRUE(sender.send(gain(0.25f), gain(1.0f)));
    auto refused = sender.send(gain(0.75f), gain(0.1f));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "audio command queue is full");
    EXPECT_EQ(pauses, 101) << "100 ms of retries, then the undo's one";
    EXPECT_EQ(last_gain(), 1.0f) << "the first command taken back, the refused one never undone";
}

TEST_F(RetryingCommandSenderTest, OtherRefusalsAreNotRetried) {
    RetryingCommandSender sender(state, draining_from(1));
    ASSERT_TRUE(sender.send(gain(0.25f), gain(1.0f)));
    (void)state.take_engine();
    EXPECT_EQ(sender.send(gain(0.75f)).error(), "audio engine not started");
    EXPECT_EQ(pauses, 0);
}

} // namespace
} // namespace korvanel::audio_engine
