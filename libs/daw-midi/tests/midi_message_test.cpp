/*
 * Checks the translation between raw MIDI bytes and typed messages in both directions. Parsing has
 * three outcomes: a voice message, an Other holding the bytes as they came, or nullopt when the
 * input is empty or ends too soon. Encoding builds status and data bytes from a ChannelVoice and a
 * channel, forcing out-of-range fields to fit. The last test joins the two: well-formed voice
 * bytes must survive parse and encode unchanged.
 */
#include "daw/midi/midi_message.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using daw::midi::ChannelVoice;
using daw::midi::EncodedMidi;
using daw::midi::MidiMessage;
using Kind = ChannelVoice::Kind;
using Bytes = std::vector<std::uint8_t>;

MidiMessage voice(std::uint8_t channel, Kind kind, std::uint8_t data1, std::uint16_t value) {
    return MidiMessage{MidiMessage::Voice{channel, {kind, data1, value}}};
}
MidiMessage other(Bytes bytes) { return MidiMessage{MidiMessage::Other{std::move(bytes)}}; }

struct ParseCase {
    const char* name;
    Bytes bytes;
    std::optional<MidiMessage> expected;
};

TEST(MidiMessageParse, Cases) {
    // Too short and malformed are different results: {0x90, 60} lacks a data byte and gives
    // nullopt, while {0x90, 60, 0x80} is long enough but has a status byte where data belongs, so
    // it comes back whole as Other. Pitch bend joins two 7-bit halves, low half first: 0x00, 0x40
    // gives 64 * 128 + 0 = 8192, and data1 keeps the low half.
    const std::vector<ParseCase> cases = {
        {"no bytes", {}, std::nullopt},
        {"note-on velocity 0 stays a note-on", {0x90, 60, 0}, voice(0, Kind::note_on, 60, 0)},
        {"note-off", {0x83, 61, 64}, voice(3, Kind::note_off, 61, 64)},
        {"poly pressure", {0xA2, 10, 20}, voice(2, Kind::poly_pressure, 10, 20)},
        {"control change", {0xBF, 7, 127}, voice(15, Kind::control_change, 7, 127)},
        {"program change", {0xC5, 10}, voice(5, Kind::program_change, 10, 0)},
        {"program change without its byte", {0xC5}, std::nullopt},
        {"channel pressure", {0xD1, 99}, voice(1, Kind::channel_pressure, 99, 0)},
        {"pitch bend centre", {0xE1, 0x00, 0x40}, voice(1, Kind::pitch_bend, 0, 8192)},
        {"pitch bend keeps its low 7 bits", {0xE0, 0x7F, 0x7F}, voice(0, Kind::pitch_bend, 0x7F, 16383)},
        {"note-on with one data byte", {0x90, 60}, std::nullopt},
        {"extra bytes are ignored", {0xC0, 3, 4, 5}, voice(0, Kind::program_change, 3, 0)},
        {"timing clock", {0xF8}, other({0xF8})},
        {"system exclusive", {0xF0, 1, 2, 0xF7}, other({0xF0, 1, 2, 0xF7})},
        {"running-status fragment", {0x3C, 0x40}, other({0x3C, 0x40})},
        // A data byte with the top bit set is a status byte: never a key or value.
        {"key above 127", {0x90, 0xBC, 0x40}, other({0x90, 0xBC, 0x40})},
        {"velocity above 127", {0x90, 60, 0x80}, other({0x90, 60, 0x80})},
        {"program above 127", {0xC0, 0x90}, other({0xC0, 0x90})},
        {"pitch bend MSB above 127", {0xE0, 0, 0xFF}, other({0xE0, 0, 0xFF})},
        {"an unused byte past the message is not checked", {0xC0, 5, 0xFF}, voice(0, Kind::program_change, 5, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MidiMessage::parse(c.bytes), c.expected) << c.name;
    }
}

struct EncodeCase {
    const char* name;
    ChannelVoice voice;
    std::uint8_t channel;
    // Pairs three bytes with the count in use; two-byte messages are written with a spare third
    // byte of 0.
    EncodedMidi expected;
};

TEST(MidiMessageEncode, Cases) {
    // Channels and keys are masked, values are capped. Channel 17 keeps its low 4 bits, 1, giving
    // 0xB1, and key 200 keeps its low 7 bits, 72. Value 300 becomes 127, where a cut to 8 bits
    // would leave 44. Pitch bend takes both data bytes from the value: 16383 yields 0x7F, 0x7F
    // although data1 is 0.
    const std::vector<EncodeCase> cases = {
        {"note-on", {Kind::note_on, 60, 100}, 0, {{0x90, 60, 100}, 3}},
        {"note-off on channel 9", {Kind::note_off, 60, 0}, 9, {{0x89, 60, 0}, 3}},
        {"only the channel's low 4 bits", {Kind::control_change, 7, 64}, 17, {{0xB1, 7, 64}, 3}},
        {"program change is 2 bytes", {Kind::program_change, 12, 0}, 3, {{0xC3, 12, 0}, 2}},
        {"channel pressure is 2 bytes", {Kind::channel_pressure, 50, 0}, 0, {{0xD0, 50, 0}, 2}},
        {"pitch bend", {Kind::pitch_bend, 0, 8192}, 2, {{0xE2, 0x00, 0x40}, 3}},
        {"pitch bend caps at 16383", {Kind::pitch_bend, 0, 20000}, 0, {{0xE0, 0x7F, 0x7F}, 3}},
        {"a value above 127 is capped", {Kind::control_change, 7, 200}, 0, {{0xB0, 7, 127}, 3}},
        {"a value above 255 is capped, not wrapped", {Kind::poly_pressure, 1, 300}, 0, {{0xA0, 1, 127}, 3}},
        {"a key above 127 is masked", {Kind::note_on, 200, 100}, 0, {{0x90, 72, 100}, 3}},
        {"a program above 127 is masked", {Kind::program_change, 200, 0}, 0, {{0xC0, 72, 0}, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChannelVoice::encode(c.voice, c.channel), c.expected) << c.name;
    }
}

TEST(MidiMessageEncode, EveryParsedVoiceMessageEncodesToItsOwnBytes) {
    const std::vector<Bytes> messages = {{0x80, 1, 2}, {0x9F, 127, 127}, {0xA0, 0, 0},  {0xB3, 64, 1},
                                         {0xC4, 9},    {0xD5, 77},       {0xE6, 5, 99}, {0xE0, 0x7F, 0x7F}};
    for (const Bytes& bytes : messages) {
        const auto parsed = MidiMessage::parse(bytes);
        // Ends the test before the dereferences below if parsing gave nullopt or a message that is
        // not a voice message.
        ASSERT_TRUE(parsed && parsed->voice()) << int(bytes[0]);
        const EncodedMidi encoded = ChannelVoice::encode(parsed->voice()->voice, parsed->voice()->channel);
        // The view must span just the bytes in use, or {0xC4, 9} would come back with a third byte
        // and differ.
        EXPECT_EQ(Bytes(encoded.view().begin(), encoded.view().end()), bytes) << int(bytes[0]);
    }
}

} // namespace
