/*
 * Brings recorded controller messages into one common shape and writes them, along with recorded
 * notes, as JSON. How the two data bytes are used depends on the message type.
 */
#include "korvanel/project/recorded_midi_input.hpp"

#include "daw/core/json_fields.hpp"

#include <utility>

namespace korvanel::project {

RecordedCc RecordedCc::from_message(std::vector<std::string> track_ids, MessageType type, std::uint8_t data1,
                                    std::uint8_t data2, double beat) {
    RecordedCc cc{.track_ids = std::move(track_ids), .message_type = type, .beat = beat};
    // Only a Cc message sets cc_number; the other types leave it at its default, though it is
    // still written.
    switch (type) {
    case MessageType::Cc:
        cc.cc_number = data1;
        cc.value = data2;
        break;
    // Channel aftertouch carries a single data byte, so data2 is ignored.
    case MessageType::ChannelAftertouch: cc.value = data1; break;
    case MessageType::PitchBend:
        // The first byte holds the low 7 bits and the second the high 7. Bytes 0 and 64 give 8192,
        // the centre; 127 and 127 give 16383, the maximum.
        cc.value = static_cast<std::uint16_t>(data2 * 128 + data1);
        break;
    }
    return cc;
}

namespace {

constexpr auto recorded_note_fields = json::fields<RecordedNote>(
    "struct RecordedNote", json::required("trackIds", &RecordedNote::track_ids),
    json::required("pitch", &RecordedNote::pitch), json::required("velocity", &RecordedNote::velocity),
    json::required("startBeat", &RecordedNote::start_beat), json::required("lengthBeats", &RecordedNote::length_beats));

constexpr auto cc_fields = json::fields<RecordedCc>(
    "struct RecordedCc", json::required("trackIds", &RecordedCc::track_ids),
    json::required("messageType", &RecordedCc::message_type), json::required("ccNumber", &RecordedCc::cc_number),
    json::required("value", &RecordedCc::value), json::required("beat", &RecordedCc::beat));

} // namespace

DAW_JSON_WRITER(RecordedNote, recorded_note_fields)
DAW_JSON_WRITER(RecordedCc, cc_fields)

} // namespace korvanel::project
