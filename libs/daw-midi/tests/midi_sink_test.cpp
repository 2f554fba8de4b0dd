/*
 * Checks what the sink's send and broadcast calls deliver, using a recording sink whose log keeps
 * each message in sending order. An entry pairs a port name with the bytes; a broadcast is logged
 * with nullopt as its port. Expected logs are compared whole, so order and count matter as much as
 * content.
 */
#include "daw/midi/midi_sink.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "daw/midi/testing/recording_midi_sink.hpp"

namespace {

using daw::midi::testing::RecordingMidiSink;
using daw::midi::testing::SentMidi;

// An empty message must leave no log entry at all, not an entry with empty bytes.
TEST(MidiSink, RawSendsOfNoBytesReachNothing) {
    RecordingMidiSink sink;
    sink.send_to_raw("A", {});
    sink.broadcast_raw({});
    EXPECT_TRUE(sink.log()->sent().empty());
}

TEST(MidiSink, EachOperationSendsItsBytesToItsPort) {
    RecordingMidiSink sink;
    const std::array<std::uint8_t, 1> clock{0xF8};
    sink.send_to_raw("A", clock);
    sink.broadcast_raw(clock);
    sink.send_to("B", {0x90, 60, 1});
    sink.broadcast({0x80, 60, 0});
    sink.send_to_2("C", {0xC0, 5});
    sink.broadcast_2({0xD0, 6});
    const std::vector<SentMidi> expected = {{"A", {0xF8}},          {std::nullopt, {0xF8}},
                                            {"B", {0x90, 60, 1}},   {std::nullopt, {0x80, 60, 0}},
                                            {"C", {0xC0, 5}},       {std::nullopt, {0xD0, 6}}};
    EXPECT_EQ(sink.log()->sent(), expected);
}

TEST(MidiSink, PanicBroadcastsAllNotesOffThenAllSoundOffChannelByChannel) {
    RecordingMidiSink sink;
    sink.panic_all();
    std::vector<SentMidi> expected;
    // Both controllers go out for one channel before the next channel starts, 32 messages in all;
    // the last pair is 0xBF, 123, 0 and 0xBF, 120, 0.
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        expected.push_back({std::nullopt, {static_cast<std::uint8_t>(0xB0 | channel), 123, 0}});
        expected.push_back({std::nullopt, {static_cast<std::uint8_t>(0xB0 | channel), 120, 0}});
    }
    EXPECT_EQ(sink.log()->sent(), expected);
}

} // namespace
