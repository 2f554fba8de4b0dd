/*
 * Checks how an input port is opened by name and how its raw bytes become parsed messages, without
 * a MIDI system. The fake layer injects bytes as a driver callback would; they pass through the
 * hand-off to the forwarder thread, which parses them and calls the handler of ReceivedMidi, where
 * the tests wait for them. The last test drives MidiInputHandOff alone, pushing and popping on one
 * thread, to pin its capacity and drop count.
 */
#include "daw/midi_system/midi_input_handle.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daw/midi_system/midi_input_hand_off.hpp"
#include "daw/midi_system/testing/fake_midi_port_layer.hpp"
#include "daw/testing/allocation_trap.hpp"
#include "received_midi.hpp"

namespace {

using daw::midi::ChannelVoice;
using daw::midi::MidiMessage;
using daw::midi_system::MidiInputHandOff;
using daw::midi_system::open_midi_input_handle;
using Received = daw::midi_system::testing::ReceivedMidi;
using daw::midi_system::testing::FakeMidiPortLayer;
using Bytes = std::vector<std::uint8_t>;

// The value has 16 bits because a pitch bend needs 14; notes and controllers use the low 7.
MidiMessage voice(std::uint8_t channel, ChannelVoice::Kind kind, std::uint8_t data1, std::uint16_t value) {
    return MidiMessage{MidiMessage::Voice{channel, {kind, data1, value}}};
}

class MidiInputHandleTest : public ::testing::Test {
protected:
    // Two ports share a name on purpose, so that the lookup has to choose. The layer's initializer
    // has run before this body, so the pointer is set.
    MidiInputHandleTest() { layer->set_inputs({"pads:out", "keys:out", "keys:out"}); }
    std::shared_ptr<FakeMidiPortLayer> layer = std::make_shared<FakeMidiPortLayer>();
    Received received;
};

TEST_F(MidiInputHandleTest, MessagesReachTheHandlerParsedOnTheForwarderThread) {
    auto handle = open_midi_input_handle(*layer, "keys:out", received.handler());
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(layer->clients(), (std::vector<std::string>{"daw-midi-system"}));
    ASSERT_EQ(layer->connections().size(), 1u);
    // Index 0 is the pads port, so 1 is the earlier of the two equal names.
    EXPECT_EQ(layer->connections()[0].index, 1u) << "the first port of that name";

    // Five go in and four come out. 0xC5 lacks its data byte and vanishes; 0x90 is no data byte,
    // as its high bit is set, so the controller message stays unparsed; 0 and 64 make a pitch bend
    // of 64 * 128 = 8192.
    for (const Bytes& bytes : {Bytes{0x91, 60, 100}, Bytes{0xC5}, Bytes{0xF8}, Bytes{0xB0, 7, 0x90}, Bytes{0xE0, 0, 64}}) {
        layer->inject("keys:out", bytes);
    }
    const auto messages = received.wait_for(4);
    const std::vector<MidiMessage> expected = {
        voice(1, ChannelVoice::Kind::note_on, 60, 100),
        MidiMessage{MidiMessage::Other{{0xF8}}},
        MidiMessage{MidiMessage::Other{{0xB0, 7, 0x90}}},
        voice(0, ChannelVoice::Kind::pitch_bend, 0, 8192),
    };
    EXPECT_EQ(messages, expected) << "the incomplete program change is dropped";
    EXPECT_EQ(received.roles(), std::vector<std::string>(4, "daw-midi-input"));
}

TEST_F(MidiInputHandleTest, LongSystemExclusiveIsDroppedAndCounted) {
    auto handle = open_midi_input_handle(*layer, "keys:out", received.handler());
    ASSERT_TRUE(handle) << handle.error();
    // Sixteen bytes with the framing 0xF0 and 0xF7 still fit and must arrive whole.
    Bytes longest(16, 0x01);
    longest.front() = 0xF0;
    longest.back() = 0xF7;
    Bytes too_long(300, 0x02);
    too_long.front() = 0xF0;
    too_long.back() = 0xF7;
    // The oversized message goes first, so once the two later ones have arrived its drop has been
    // counted.
    layer->inject("keys:out", too_long);
    layer->inject("keys:out", longest);
    layer->inject("keys:out", Bytes{0x90, 1, 1});
    const auto messages = received.wait_for(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], MidiMessage{MidiMessage::Other{longest}});
    EXPECT_EQ(handle->dropped_messages(), 1u);
}

TEST_F(MidiInputHandleTest, OpeningFailures) {
    layer->set_inputs({"keys:out", "daw-midi-system:daw-midi-system", "locked:out"});
    layer->refuse_connections_to("locked:out");
    struct Case {
        const char* port;
        std::string error;
    };
    // Names must match exactly, including case. The application's own port is listed by the layer
    // yet reported as not found, while the locked port is found and fails only on connecting.
    const std::vector<Case> cases = {
        {"piano:out", "input port not found: piano:out"},
        {"Keys:out", "input port not found: Keys:out"},
        {"", "input port not found: "},
        {"daw-midi-system:daw-midi-system", "input port not found: daw-midi-system:daw-midi-system"},
        {"locked:out", "connection refused: locked:out"},
    };
    for (const Case& c : cases) {
        const auto handle = open_midi_input_handle(*layer, c.port, received.handler());
        ASSERT_FALSE(handle) << c.port;
        EXPECT_EQ(handle.error(), c.error);
    }
    // The refused attempt must not leave a half-open connection behind.
    EXPECT_EQ(layer->open_input_connections(), 0u);
    // Comes after the table because it makes client creation itself fail; its text is passed on
    // unchanged.
    layer->fail_clients("no server");
    EXPECT_EQ(open_midi_input_handle(*layer, "keys:out", received.handler()).error(), "no server");
}

TEST_F(MidiInputHandleTest, DroppingTheHandleClosesTheConnection) {
    {
        auto handle = open_midi_input_handle(*layer, "keys:out", received.handler());
        ASSERT_TRUE(handle);
        EXPECT_EQ(layer->open_input_connections(), 1u);
        // Moving hands the connection over: the count stays at 1, and the emptied handle must not
        // close it a second time.
        auto moved = std::move(*handle);
        EXPECT_EQ(layer->open_input_connections(), 1u);
    }
    EXPECT_EQ(layer->open_input_connections(), 0u);
    layer->inject("keys:out", Bytes{0x90, 1, 1});
    // No recorded role means the handler was not called after the close.
    EXPECT_TRUE(received.roles().empty());
}

TEST(MidiInputHandOff, TheRealTimeSideNeitherAllocatesNorBlocksAndCountsWhatItDrops) {
    MidiInputHandOff hand_off;
    const Bytes note{0x90, 60, 100};
    // Parentheses give 17 bytes of 0xF0, one more than fits; braces would give two bytes. Both
    // vectors are built before the trap, since building them allocates.
    const Bytes sysex(17, 0xF0);
    std::size_t accepted = 0;
    DAW_EXPECT_NO_ALLOCATION({
        for (int i = 0; i < 2000; ++i) accepted += hand_off.push_realtime(note) ? 1 : 0;
        (void)hand_off.push_realtime(sysex);
        (void)hand_off.push_realtime({});
    });
    // No forwarder is running, so nothing leaves the ring and exactly its capacity is accepted.
    EXPECT_EQ(accepted, MidiInputHandOff::kCapacity);
    // The notes that found no slot, plus one for the System Exclusive message.
    EXPECT_EQ(hand_off.dropped(), 2000 - MidiInputHandOff::kCapacity + 1) << "the empty message is not counted";
    std::size_t popped = 0;
    // pop answers an empty optional once the ring is drained, which ends the loop.
    while (const auto message = hand_off.pop()) {
        EXPECT_EQ(Bytes(message->view().begin(), message->view().end()), note);
        ++popped;
    }
    EXPECT_EQ(popped, MidiInputHandOff::kCapacity);
}

} // namespace
