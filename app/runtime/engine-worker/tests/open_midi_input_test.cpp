// MIDI input posted to the engine worker from the connection's forwarder
// thread: parsed messages arrive as MidiInput with the port name, bytes that
// do not parse and input after the worker stopped go nowhere.

#include "korvanel/engine_worker/open_midi_input.hpp"

#include "daw/midi_system/testing/fake_midi_port_layer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

namespace korvanel::engine_worker {
namespace {

// Opens an input on a fake port layer, injects raw bytes there and looks for the resulting
// commands at the receiving end of the worker's channel. The bytes travel over another thread, so
// receive_within polls every millisecond until its deadline and returns nothing on timeout. Tests
// pass a long limit where a command must come and a short one where none may.
std::optional<Command> receive_within(CommandReceiver& receiver, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The deadline is checked before the first attempt, so a limit of zero returns nothing even if
    // a command is waiting.
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto command = receiver.try_receive()) return std::move(*command);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

TEST(OpenMidiInput, ParsedMessagesArriveAsMidiInputAndUnparsableBytesAreDropped) {
    auto layer = std::make_shared<daw::midi_system::testing::FakeMidiPortLayer>();
    layer->set_inputs({"Keys:out"});
    auto channel = make_channel<Command>();
    auto handle = open_midi_input(*layer, "Keys:out", channel.sender);
    ASSERT_TRUE(handle) << handle.error();

    // Sent first on purpose: if these bytes got through, the command received below would not be
    // the complete note.
    layer->inject("Keys:out", std::array<std::uint8_t, 2>{0x90, 60}); // too short: no message
    layer->inject("Keys:out", std::array<std::uint8_t, 3>{0x90, 60, 100});
    auto command = receive_within(channel.receiver, std::chrono::seconds(5));
    ASSERT_TRUE(command);
    const auto& input = std::get<Command::MidiInput>(command->value);
    EXPECT_EQ(input.port_name, "Keys:out");
    ASSERT_NE(input.message.voice(), nullptr);
    EXPECT_EQ(input.message.voice()->voice.data1, 60);
    // One command for two injections; the wait also catches a late second one.
    EXPECT_FALSE(receive_within(channel.receiver, std::chrono::milliseconds(50)));
}

TEST(OpenMidiInput, InputAfterTheWorkerStoppedIsDroppedQuietly) {
    auto layer = std::make_shared<daw::midi_system::testing::FakeMidiPortLayer>();
    layer->set_inputs({"Keys:out"});
    auto channel = make_channel<Command>();
    auto handle = open_midi_input(*layer, "Keys:out", channel.sender);
    ASSERT_TRUE(handle);
    { auto receiver = std::move(channel.receiver); }
    // The receiver was moved into the block above and destroyed with it, so this message is posted
    // to a channel without a reader.
    layer->inject("Keys:out", std::array<std::uint8_t, 3>{0x90, 60, 100});
    // Leaves the forwarder thread time to handle the message while the handle is still open. There
    // is no result to compare: the test passes if the process survives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(OpenMidiInput, AnUnknownPortFailsWithTheLayersText) {
    auto layer = std::make_shared<daw::midi_system::testing::FakeMidiPortLayer>();
    auto channel = make_channel<Command>();
    // No inputs were set on this layer, so any name is unknown. The failure comes back as a value
    // holding the layer's text.
    auto handle = open_midi_input(*layer, "Nowhere", channel.sender);
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), "input port not found: Nowhere");
}

} // namespace
} // namespace korvanel::engine_worker
