/*
 * Builds Standard MIDI Files: a SmfTrackWriter appends delta times and events to the bytes of one
 * track, and write_smf joins the header chunk and one MTrk chunk per writer. The append calls
 * return nothing; the first value that is too large is kept in error_ and comes out when write_smf
 * checks the tracks. write_smf copies the track bytes as they stand, so it is the caller who ends
 * a track with end_of_track.
 */
#include "korvanel/midi_file/smf_writer.hpp"

#include "korvanel/midi_file/smf_reader.hpp"

#include <limits>
#include <string>

namespace korvanel::midi_file {
namespace {

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void append_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void append_id(std::vector<std::uint8_t>& out, const char (&id)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}

} // namespace

// Seven-bit groups are taken from the low end and written in reverse, with the top bit set on all
// but the last: 480 gives the groups 0x60 and 0x03, written as 0x83 0x60.
void SmfTrackWriter::quantity(std::uint32_t value) {
    if (value > max_smf_quantity) {
        if (!error_) {
            std::string text = "variable-length quantity ";
            text += std::to_string(value);
            text += " exceeds 268435455";
            error_ = SmfError{std::move(text)};
        }
        // Keeps the value to 28 bits, so that four groups are enough; the error recorded above
        // stops write_smf from using it.
        value = max_smf_quantity;
    }
    std::uint8_t groups[4];
    int count = 0;
    // Runs at least once, so that 0 still gives one byte.
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) bytes_.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    bytes_.push_back(groups[0]);
}

void SmfTrackWriter::channel(std::uint32_t delta, std::uint8_t status, std::uint8_t data1,
                             std::optional<std::uint8_t> data2) {
    quantity(delta);
    // The status byte is written for every channel event, with no running status. The masks keep
    // statuses at 0x80 or above and data bytes below it.
    bytes_.push_back(static_cast<std::uint8_t>(status | 0x80));
    bytes_.push_back(data1 & 0x7F);
    if (data2) bytes_.push_back(*data2 & 0x7F);
}

void SmfTrackWriter::meta(std::uint32_t delta, std::uint8_t type, std::span<const std::uint8_t> payload) {
    // Checked before the delta is written, so a refused event leaves no bytes behind.
    if (payload.size() > max_smf_quantity) {
        if (!error_) error_ = SmfError{"meta event data exceeds 268435455 bytes"};
        return;
    }
    quantity(delta);
    bytes_.push_back(0xFF);
    bytes_.push_back(type);
    quantity(static_cast<std::uint32_t>(payload.size()));
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
}

void SmfTrackWriter::end_of_track(std::uint32_t delta) { meta(delta, meta_end_of_track, {}); }

std::expected<std::vector<std::uint8_t>, SmfError> write_smf(std::uint16_t format, std::uint16_t division,
                                                             std::span<const SmfTrackWriter> tracks) {
    if (tracks.size() > std::numeric_limits<std::uint16_t>::max()) {
        std::string text = "too many tracks (";
        text += std::to_string(tracks.size());
        text += "; max 65535)";
        return std::unexpected(SmfError{std::move(text)});
    }
    // 14 bytes for the header chunk; each track then adds 8 for its id and length.
    std::size_t total = 14;
    for (const auto& track : tracks) {
        if (track.error()) return std::unexpected(*track.error());
        if (track.bytes().size() > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(SmfError{"track chunk exceeds 4294967295 bytes"});
        }
        total += 8 + track.bytes().size();
    }
    std::vector<std::uint8_t> out;
    out.reserve(total);
    append_id(out, "MThd");
    append_u32(out, 6);
    append_u16(out, format);
    // The cast loses nothing, since more than 65535 tracks were refused above.
    append_u16(out, static_cast<std::uint16_t>(tracks.size()));
    append_u16(out, division);
    for (const auto& track : tracks) {
        append_id(out, "MTrk");
        append_u32(out, static_cast<std::uint32_t>(track.bytes().size()));
        out.insert(out.end(), track.bytes().begin(), track.bytes().end());
    }
    return out;
}

} // namespace korvanel::midi_file
