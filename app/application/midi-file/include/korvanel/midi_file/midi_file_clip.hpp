#pragma once
// One imported Standard MIDI File as one clip's worth of material: notes in
// quarter-note beats (without their channel), the clip length and the file's
// tempo and time-signature changes. Plain values; the JSON form is the answer
// of "read_midi_file", and notes are read as the argument of "write_midi_file".

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"
#include "daw/transport/tempo_map.hpp"
#include "daw/transport/time_signature_map.hpp"

#include <cstdint>
#include <vector>

namespace korvanel::midi_file {

namespace json = daw::core::json;

struct MidiFileNote {
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
    double start_beat = 0.0;
    double length_beats = 0.0;

    bool operator==(const MidiFileNote&) const = default;
};

struct MidiFileClip {
    std::vector<MidiFileNote> notes{};
    double length_beats = 4.0;
    std::vector<daw::transport::TempoPoint> tempo_map{};              // step points only
    std::vector<daw::transport::TimeSignaturePoint> time_signature_map{};

    bool operator==(const MidiFileClip&) const = default;
};

// {"pitch", "velocity", "startBeat", "lengthBeats"}; read from that object
// (other members ignored) or from an array of the four values in that order.
json::ReadResult<MidiFileNote> read_json(json::Tag<MidiFileNote>, const json::Value& value,
                                         const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const MidiFileNote& note);
// {"notes", "lengthBeats", "tempoMap", "timeSignatureMap"}, the two maps only
// when not empty.
void write_json(json::JsonWriter& writer, const MidiFileClip& clip);

} // namespace korvanel::midi_file
