#include "korvanel/project/recorded_midi_input.hpp"

#include <utility>

namespace korvanel::project {

RecordedCc RecordedCc::from_message(std::vector<std::string> track_ids, MessageType type, std::uint8_t data1,
                                    std::uint8_t data2, double beat) {
    RecordedCc cc{.track_ids = std::move(track_ids), .message_type = type, .beat = beat};
    switch (type) {
    case MessageType::Cc:
        cc.cc_number = data1;
        cc.value = data2;
        break;
    case MessageType::ChannelAftertouch: cc.value = data1; break;
    case MessageType::PitchBend:
        cc.value = static_cast<std::uint16_t>(data2 * 128 + data1);
        break;
    }
    return cc;
}

void write_json(json::JsonWriter& writer, const RecordedNote& note) {
    writer.begin_object();
    writer.field("trackIds", note.track_ids);
    writer.field("pitch", note.pitch);
    writer.field("velocity", note.velocity);
    writer.field("startBeat", note.start_beat);
    writer.field("lengthBeats", note.length_beats);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const RecordedCc& cc) {
    writer.begin_object();
    writer.field("trackIds", cc.track_ids);
    writer.field("messageType", cc.message_type);
    writer.field("ccNumber", cc.cc_number);
    writer.field("value", cc.value);
    writer.field("beat", cc.beat);
    writer.end_object();
}

} // namespace korvanel::project
