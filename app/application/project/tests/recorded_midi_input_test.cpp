// The recording payloads: values taken from the message bytes, every key
// written, beats that are not finite as null.

#include "korvanel/project/recorded_midi_input.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::project {
namespace {

namespace json = daw::core::json;

// A pitch bend joins two seven-bit halves, with the low one in `data1`: 0x00 and 0x40 give 64 *
// 128 = 8192, and 0x7F twice gives 127 * 128 + 127 = 16383. Channel aftertouch takes its value
// from `data1`, while a controller message has its number there and its value in `data2`.
// `ccNumber` stays 0 for the first two kinds.
TEST(RecordedMidiInput, ControllerValuesFromTheMessageBytes) {
    const struct {
        MessageType type;
        std::uint8_t data1;
        std::uint8_t data2;
        const char* expected;
    } cases[] = {
        {MessageType::PitchBend, 0x00, 0x40, R"("messageType":"pitchBend","ccNumber":0,"value":8192)"},
        {MessageType::PitchBend, 0x7F, 0x7F, R"("messageType":"pitchBend","ccNumber":0,"value":16383)"},
        {MessageType::ChannelAftertouch, 100, 0, R"("messageType":"channelAftertouch","ccNumber":0,"value":100)"},
        {MessageType::Cc, 74, 127, R"("messageType":"cc","ccNumber":74,"value":127)"},
    };
    for (const auto& c : cases) {
        const std::string text = json::to_compact_json(RecordedCc::from_message({"t1", "t2"}, c.type, c.data1, c.data2, 2.5));
        EXPECT_EQ(text, std::string(R"({"trackIds":["t1","t2"],)") + c.expected + R"(,"beat":2.5})");
    }
}

TEST(RecordedMidiInput, NotesWriteEveryKeyAndNullForNonFiniteBeats) {
    // The empty track list is written as `[]`, not left out.
    const RecordedNote note{.track_ids = {}, .pitch = 60, .velocity = 100, .start_beat = 1.0,
                            .length_beats = std::numeric_limits<double>::infinity()};
    EXPECT_EQ(json::to_compact_json(note),
              R"({"trackIds":[],"pitch":60,"velocity":100,"startBeat":1.0,"lengthBeats":null})");
    // Type, number and value are left at their defaults, which the text shows as `cc`, 0 and 0.
    const RecordedCc cc{.track_ids = {"t"}, .beat = std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(json::to_compact_json(cc), R"({"trackIds":["t"],"messageType":"cc","ccNumber":0,"value":0,"beat":null})");
}

} // namespace
} // namespace korvanel::project
