/*
 * Drives a sender of engine commands against a fake device whose command ring the tests fill by
 * hand. The sender's pause is replaced by a callback that counts the pauses and, from a chosen one
 * on, pumps the device so that the ring drains. A test sets how many slots are free, sends single
 * commands with their undo or a whole list, then checks the pause count, the last gain and what
 * became of the list's source.
 */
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
    // Sends without pumping, so the ring stays at this level until a pause or the test itself
    // pumps. With free_slots at 1 there is room for exactly one more command.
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
    // A maker rather than a command: each call builds a new one, so a refused try does not use up
    // what the next try sends.
    static CommandMaker gain(float value) {
        return [value] { return MasterCommand{MasterCommand::SetMasterGain{value}}; };
    }
    // Tells the gain of the last command the ring took, not what the mixer has applied: the tests
    // expect the new value with no pump after the send.
    [[nodiscard]] float last_gain() const {
        return state.with_engine([](const AudioEngine* engine) { return engine->last_master_gain(); });
    }
    // A source in the mixer, its strip, and the gain of the list a test sends.
    [[nodiscard]] bool has_source(daw::core::AudioSourceId id) const {
        return state.with_engine([id](const AudioEngine* engine) { return engine->mixer_between_blocks().strip(id).has_value(); });
    }
    // Each call makes a new source that reports to the same `destroyed` flag. The two gains
    // differ, so a last gain of 0.75 shows that the list was queued to its end.
    std::vector<MasterCommand> list_with_source() {
        std::vector<MasterCommand> list;
        list.emplace_back(MasterCommand::AddSource{kListed, std::make_unique<FlaggingSource>(&destroyed)});
        list.emplace_back(MasterCommand::SetMasterGain{0.25f});
        list.emplace_back(MasterCommand::SetMasterGain{0.75f});
        return list;
    }
    void pump() { (void)backend->pump(device, 256); }

    // A source that says when it is destroyed.
    class FlaggingSource final : public daw::audio_api::AudioSource {
    public:
        explicit FlaggingSource(bool* destroyed) : destroyed_(destroyed) {}
        ~FlaggingSource() override { *destroyed_ = true; }
        void render(std::uint64_t, std::uint32_t, std::span<float>) noexcept override {}
        [[nodiscard]] std::string_view debug_label() const noexcept override { return "flagging"; }

    private:
        bool* destroyed_;
    };
    static constexpr daw::core::AudioSourceId kListed{7000};

    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend = testing::fake_backend_with_output();
    daw::audio_device::AudioDeviceId device;
    bool destroyed = false; // outlives the engine, whose mixer may hold the flagging source
    AudioEngineState state;
    int pauses = 0;
};

TEST_F(RetryingCommandSenderTest, AFullRingIsRetriedUntilItDrains) {
    fill_ring(0);
    RetryingCommandSender sender(state, draining_from(3));
    // The first try and those after pauses 1 and 2 find the ring full; pause 3 pumps the device
    // and the fourth try gets in.
    ASSERT_TRUE(sender.send(gain(0.25f)));
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(last_gain(), 0.25f);
}

TEST_F(RetryingCommandSenderTest, ARingFullForTheWholeLimitUndoesWhatWasSent) {
    fill_ring(1);
    // The ring drains only once the second command has given up.
    RetryingCommandSender sender(state, draining_from(101));
    ASSERT_TRUE(sender.send(gain(0.25f), gain(1.0f)));
    // The send before took the last free slot and left 1.0 as its undo. This one spends 100 pauses
    // on a full ring; pause 101 belongs to the undo, drains the ring and lets 1.0 in. Its own undo
    // of 0.1 must not be sent, as 0.75 was never queued.
    auto refused = sender.send(gain(0.75f), gain(0.1f));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "audio command queue is full");
    EXPECT_EQ(pauses, 101) << "100 ms of retries, then the undo's one";
    EXPECT_EQ(last_gain(), 1.0f) << "the first command taken back, the refused one never undone";
}

TEST_F(RetryingCommandSenderTest, AListIsRetriedAsItIsUntilTheRingTakesItWhole) {
    fill_ring(1); // one slot short of the list's three
    // Every try must find the list's source alive, not a new one.
    RetryingCommandSender sender(state, [&](std::chrono::milliseconds) {
        EXPECT_FALSE(destroyed);
        if (++pauses >= 3) pump();
    });
    ASSERT_TRUE(sender.send_list(list_with_source()));
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(last_gain(), 0.75f);
    // The list is only queued so far. This block lets the audio thread take it, after which the
    // mixer has the source.
    pump();
    EXPECT_TRUE(has_source(kListed));
    EXPECT_FALSE(destroyed) << "the source the list carried plays in the mixer";
}

TEST_F(RetryingCommandSenderTest, AListTheRingNeverTakesLeavesNothingApplied) {
    fill_ring(1);
    RetryingCommandSender sender(state, draining_from(101));
    ASSERT_TRUE(sender.send(gain(0.5f), gain(1.0f)));
    auto refused = sender.send_list(list_with_source());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "audio command queue is full");
    EXPECT_EQ(pauses, 101) << "100 ms of retries, then the undo's one";
    EXPECT_TRUE(destroyed) << "dropped once the list is given up";
    EXPECT_EQ(last_gain(), 1.0f) << "the single command taken back, none of the list queued";
    for (int i = 0; i < 4; ++i) pump();
    EXPECT_FALSE(has_source(kListed));

    (void)state.take_engine();
    // The first list's source already set the flag, so it is cleared to catch the end of the
    // second one.
    destroyed = false;
    EXPECT_EQ(sender.send_list(list_with_source()).error(), "audio engine not started");
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(pauses, 101) << "not retried";
    EXPECT_TRUE(sender.send_list({})) << "nothing to send needs no engine";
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
