#pragma once
// The payloads reported to the user interface while MIDI is recorded: a
// completed note ("recording:note") and a controller, pitch-bend or channel
// pressure value ("recording:cc"). Written as compact JSON only, every key
// always, a beat that is not finite as null; never read back. Any thread.

#include "korvanel/project/message_type.hpp"

#include "daw/core/json_write.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

struct RecordedNote {
    std::vector<std::string> track_ids{};
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
    double start_beat = 0.0;
    double length_beats = 0.0;

    bool operator==(const RecordedNote&) const = default;
};

struct RecordedCc {
    std::vector<std::string> track_ids{};
    MessageType message_type = MessageType::Cc;
    // The controller number for "cc", 0 otherwise.
    std::uint8_t cc_number = 0;
    // The controller value or pressure (0..127), or the 14-bit bend value.
    std::uint16_t value = 0;
    double beat = 0.0;

    bool operator==(const RecordedCc&) const = default;

    // From the two data bytes of a channel message of the given kind: a
    // control change carries number and value, channel pressure its pressure
    // in the first byte, pitch bend its 14 bits low byte first.
    [[nodiscard]] static RecordedCc from_message(std::vector<std::string> track_ids, MessageType type,
                                                 std::uint8_t data1, std::uint8_t data2, double beat);
};

void write_json(json::JsonWriter& writer, const RecordedNote& record);
void write_json(json::JsonWriter& writer, const RecordedCc& record);

} // namespace korvanel::project
