#include "daw/midi_system/midi_input_hand_off.hpp"
#include "daw/midi_system/midi_out_worker.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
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
    return static_cast<std::uint8_t>((sequence * 31u + at) & 0xFF);
}

TEST(MidiInputHandOffStress, DeliversInOrderWithoutTearingAndCountsEveryDrop) {
    constexpr std::uint32_t kMessages = 200000;
    MidiInputHandOff hand_off;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::array<std::uint8_t, MidiInputHandOff::kMaxMessageBytes> bytes{};
        for (std::uint32_t i = 0; i < kMessages; ++i) {
            const std::size_t size = 4 + i % (MidiInputHandOff::kMaxMessageBytes - 3);
            for (std::size_t b = 0; b < 4; ++b) bytes[b] = static_cast<std::uint8_t>(i >> (8 * b));
            for (std::size_t b = 4; b < size; ++b) bytes[b] = pattern(i, b);
            (void)hand_off.push_realtime({bytes.data(), size});
        }
        done.store(true, std::memory_order_release);
        hand_off.wake();
    });

    std::uint64_t delivered = 0;
    std::int64_t last = -1;
    const auto check = [&](const MidiInputHandOff::Message& message) {
        const auto view = message.view();
        ASSERT_GE(view.size(), 4u);
        std::uint32_t sequence = 0;
        for (std::size_t b = 0; b < 4; ++b) sequence |= std::uint32_t{view[b]} << (8 * b);
        ASSERT_GT(static_cast<std::int64_t>(sequence), last) << "out of order";
        ASSERT_EQ(view.size(), 4 + sequence % (MidiInputHandOff::kMaxMessageBytes - 3)) << "torn size";
        for (std::size_t b = 4; b < view.size(); ++b) ASSERT_EQ(view[b], pattern(sequence, b)) << "torn bytes";
        last = sequence;
        ++delivered;
    };
    while (!done.load(std::memory_order_acquire)) {
        hand_off.wait();
        while (const auto message = hand_off.pop()) check(*message);
    }
    producer.join();
    while (const auto message = hand_off.pop()) check(*message);
    EXPECT_EQ(delivered + hand_off.dropped(), kMessages);
    EXPECT_GT(delivered, 0u);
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
                const auto high = static_cast<std::uint8_t>(i >> 7);
                const auto low = static_cast<std::uint8_t>(i & 0x7F);
                worker->send(MidiCommand{MidiCommand::Send{std::nullopt, {static_cast<std::uint8_t>(0x90 | p), high, low}, 3}});
            }
        });
    }
    for (auto& t : producers) t.join();
    worker->shutdown();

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
