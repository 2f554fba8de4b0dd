/*
 * Puts MidiInputHandOff and MidiOutWorker under load from real threads and checks what comes out
 * at the other end. In the input tests the test thread pushes while a second thread sits in
 * run_forwarder; SequenceCheck both builds the numbered messages and judges them as they are
 * forwarded. The test thread follows progress through atomic counts, then calls stop and joins.
 * The output test lets several threads post to one worker and reads the sink's log after shutdown.
 */
#include "daw/midi_system/midi_input_hand_off.hpp"
#include "daw/midi_system/midi_out_worker.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "daw/midi/testing/recording_midi_sink.hpp"

namespace {

using daw::midi_system::MidiInputHandOff;
using daw::scheduler::MidiCommand;

// Every message carries its sequence number in its first four bytes and a
// pattern made from it in the rest, so a torn copy shows as bytes that disagree.
std::uint8_t pattern(std::uint32_t sequence, std::size_t at) {
    // For sequence 5, byte 4 is 5 * 31 + 4 = 159. The next sequence gives a value 31 higher at the
    // same place, so bytes mixed from the two disagree.
    return static_cast<std::uint8_t>((sequence * 31u + at) & 0xFF);
}

// Checks each delivered message: whole, and later than the one before.
class SequenceCheck {
public:
    // A failed ASSERT returns from here before last_ and delivered_ change, so a bad message also
    // leaves the delivered count short.
    void operator()(const MidiInputHandOff::Message& message) {
        const auto view = message.view();
        ASSERT_GE(view.size(), 4u);
        std::uint32_t sequence = 0;
        // Lowest byte first, as push writes it: 0x3F 0x0D 0x03 0x00 gives 199999.
        for (std::size_t b = 0; b < 4; ++b) sequence |= std::uint32_t{view[b]} << (8 * b);
        // Gaps pass, since a dropped message leaves one; a repeat or a step back fails. Starting
        // last_ at -1 lets sequence 0 through.
        ASSERT_GT(static_cast<std::int64_t>(sequence), last_) << "out of order";
        ASSERT_EQ(view.size(), size_for(sequence)) << "torn size";
        for (std::size_t b = 4; b < view.size(); ++b) ASSERT_EQ(view[b], pattern(sequence, b)) << "torn bytes";
        last_ = sequence;
        delivered_.fetch_add(1, std::memory_order_release);
    }
    [[nodiscard]] std::uint64_t delivered() const { return delivered_.load(std::memory_order_acquire); }

    // Sizes run from 4, just the sequence number, up to kMaxMessageBytes, so neighbouring messages
    // differ in length.
    static std::size_t size_for(std::uint32_t sequence) {
        return 4 + sequence % (MidiInputHandOff::kMaxMessageBytes - 3);
    }
    static bool push(MidiInputHandOff& hand_off, std::uint32_t sequence) {
        std::array<std::uint8_t, MidiInputHandOff::kMaxMessageBytes> bytes{};
        const std::size_t size = size_for(sequence);
        for (std::size_t b = 0; b < 4; ++b) bytes[b] = static_cast<std::uint8_t>(sequence >> (8 * b));
        for (std::size_t b = 4; b < size; ++b) bytes[b] = pattern(sequence, b);
        return hand_off.push_realtime({bytes.data(), size});
    }

private:
    std::int64_t last_ = -1;
    // An atomic cannot be copied, so the forwarder has to work on the test's own object, whose
    // count the test reads.
    std::atomic<std::uint64_t> delivered_{0};
};

// Waits until `done` holds, for at most 10 s.
template <typename Done>
bool eventually(Done&& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the clock, so one that already holds returns without
    // sleeping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

TEST(MidiInputHandOffStress, AFullRingDropsAndCountsWithoutTearingOrReordering) {
    constexpr std::uint32_t kMessages = 200000;
    MidiInputHandOff hand_off;
    SequenceCheck check;
    std::thread consumer([&] { hand_off.run_forwarder(check); });
    for (std::uint32_t i = 0; i < kMessages; ++i) (void)SequenceCheck::push(hand_off, i);
    // Each push ends as delivered or dropped, so the sum reaches kMessages only once the ring has
    // drained.
    ASSERT_TRUE(eventually([&] { return check.delivered() + hand_off.dropped() == kMessages; }));
    hand_off.stop();
    consumer.join();
    // The first kCapacity pushes fit into the empty ring even if the consumer has not started yet.
    EXPECT_GE(check.delivered(), MidiInputHandOff::kCapacity);
}

// Bursts separated by pauses long and short, so that messages arrive while the
// forwarder polls, while it goes to sleep and while it sleeps: none may wait
// for a wake that never comes.
TEST(MidiInputHandOffStress, NoMessageIsLeftWaitingWhateverTheForwarderIsDoing) {
    MidiInputHandOff hand_off;
    SequenceCheck check;
    std::thread consumer([&] { hand_off.run_forwarder(check); });
    std::uint32_t sequence = 0;
    const int pauses_ms[] = {0, 1, 3, 19, 20, 21, 25, 0, 2, 30};
    for (int round = 0; round < 60; ++round) {
        // Sizes from 1 to 100: round 0 sends 1, round 1 sends 38, round 3 sends 12.
        const std::uint32_t burst = 1 + static_cast<std::uint32_t>(round * 37 % 100);
        for (std::uint32_t i = 0; i < burst; ++i) ASSERT_TRUE(SequenceCheck::push(hand_off, sequence++));
        std::this_thread::sleep_for(std::chrono::milliseconds(pauses_ms[round % 10]));
        // Waiting for the full count empties the ring before the next burst, which is why a
        // refused push above is a failure.
        ASSERT_TRUE(eventually([&] { return check.delivered() == sequence; })) << "round " << round;
    }
    hand_off.stop();
    consumer.join();
    EXPECT_EQ(hand_off.dropped(), 0u);
}

TEST(MidiInputHandOffStress, StopEndsASleepingForwarder) {
    MidiInputHandOff hand_off;
    std::atomic<bool> ended{false};
    std::thread consumer([&] {
        hand_off.run_forwarder([](const MidiInputHandOff::Message&) {});
        ended = true;
    });
    // Ten poll intervals more than the polling phase, to let the forwarder fall asleep. If stop
    // did not wake it, the join below would hang.
    std::this_thread::sleep_for(MidiInputHandOff::kPollInterval * (MidiInputHandOff::kPollsBeforeSleeping + 10));
    hand_off.stop();
    consumer.join();
    EXPECT_TRUE(ended);
}

TEST(MidiOutWorkerStress, EachProducersCommandsLeaveInTheOrderPosted) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 5000;
    auto log = std::make_shared<daw::midi::testing::MidiSinkLog>();
    auto worker = daw::midi_system::MidiOutWorker::spawn_with_sink(
        std::make_unique<daw::midi::testing::RecordingMidiSink>(log));
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // The index is split into two 7-bit data bytes: 4999 becomes 39 and 7. The
                // producer number sits in the low half of the status byte.
                const auto high = static_cast<std::uint8_t>(i >> 7);
                const auto low = static_cast<std::uint8_t>(i & 0x7F);
                worker->send(MidiCommand{MidiCommand::Send{std::nullopt, {static_cast<std::uint8_t>(0x90 | p), high, low}, 3}});
            }
        });
    }
    for (auto& t : producers) t.join();
    worker->shutdown();

    // Order is checked per producer; how the four streams interleave is left open.
    std::vector<int> next(kProducers, 0);
    const auto sent = log->sent();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kProducers * kPerProducer));
    for (const auto& message : sent) {
        const int p = message.bytes[0] & 0x0F;
        const int i = (message.bytes[1] << 7) | message.bytes[2];
        ASSERT_EQ(i, next[p]) << "producer " << p;
        ++next[p];
    }
}

} // namespace
