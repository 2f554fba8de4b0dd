/*
 * Splits the bytes of a Standard MIDI File into a header and track chunks, then decodes a track
 * into events. parse_smf checks the header and collects views of the MTrk chunks without looking
 * at the events inside; a SmfTrackCursor then walks one such view, with next moving position_
 * forward and carrying the running status from event to event. Track data and payloads are spans
 * into the caller's buffer, which therefore has to outlive them. Errors name a byte offset counted
 * from the start of the file, so a track is stored together with the offset where its data begins.
 */
#include "korvanel/midi_file/smf_reader.hpp"

#include <algorithm>
#include <string>

namespace korvanel::midi_file {
namespace {

SmfError error_at(std::string what, std::size_t offset) {
    what += " at byte ";
    what += std::to_string(offset);
    return SmfError{std::move(what)};
}

// Big-endian, with no bounds check: the caller must know that at + 3 is inside bytes.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// The array of 5 takes a four-letter literal with its terminating zero, which is not compared.
bool chunk_id_is(std::span<const std::uint8_t> bytes, std::size_t at, const char (&id)[5]) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (bytes[at + i] != static_cast<std::uint8_t>(id[i])) return false;
    }
    return true;
}

std::string hex_byte(std::uint8_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    text += digits[value >> 4];
    text += digits[value & 0x0F];
    return text;
}

} // namespace

SmfError SmfTrackCursor::error_here(const char* what) const { return error_at(what, file_offset_ + position_); }

// Each byte adds seven bits, most significant first, and a set top bit means another follows: 0x83
// 0x60 gives 3 * 128 + 96 = 480. Four bytes make 28 bits, so value cannot overflow.
std::expected<std::uint32_t, SmfError> SmfTrackCursor::read_quantity() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (position_ >= data_.size()) return std::unexpected(error_here("track data ends inside a variable-length quantity"));
        const std::uint8_t byte = data_[position_++];
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) return value;
    }
    // Steps back so that the error names the fourth byte and not the one after it.
    --position_;
    return std::unexpected(error_here("variable-length quantity longer than 4 bytes"));
}

// An empty optional means the track is over, either after its end-of-track event or because the
// data ran out between two events. The end-of-track event itself is still returned.
std::expected<std::optional<SmfEvent>, SmfError> SmfTrackCursor::next() {
    if (ended_ || position_ >= data_.size()) return std::optional<SmfEvent>();
    SmfEvent event;
    const auto delta = read_quantity();
    if (!delta) return std::unexpected(delta.error());
    event.delta = *delta;
    if (position_ >= data_.size()) return std::unexpected(error_here("track data ends after a delta time"));

    std::uint8_t status = data_[position_];
    // A byte below 0x80 is already the first data byte of a repeated status, so position_ stays on
    // it.
    if (status < 0x80) {
        if (running_status_ == 0) return std::unexpected(error_here("data byte without a running status"));
        status = running_status_;
    } else {
        ++position_;
    }

    if (status < 0xF0) {
        // Set by channel messages alone; a meta or system-exclusive event in between leaves it as
        // it was.
        running_status_ = status;
        // 0xCn and 0xDn both give 0xC0 under this mask and carry one data byte; the other channel
        // messages carry two.
        const std::size_t needed = (status & 0xE0) == 0xC0 ? 1 : 2;
        if (position_ + needed > data_.size()) return std::unexpected(error_here("track data ends inside a channel message"));
        // A byte with its top bit set is a status, never a value: a file that
        // puts one where a data byte must stand is damaged, not quieter or louder.
        for (std::size_t i = 0; i < needed; ++i) {
            if (const std::uint8_t byte = data_[position_ + i]; byte >= 0x80) {
                std::string what = "status byte ";
                what += hex_byte(byte);
                what += " where a data byte must stand";
                return std::unexpected(error_at(std::move(what), file_offset_ + position_ + i));
            }
        }
        event.kind = SmfEventKind::Channel;
        event.status = status;
        event.data1 = data_[position_];
        if (needed == 2) event.data2 = data_[position_ + 1];
        position_ += needed;
        return event;
    }

    if (status == 0xFF) {
        if (position_ >= data_.size()) return std::unexpected(error_here("track data ends inside a meta event"));
        event.kind = SmfEventKind::Meta;
        // For a meta event, status holds the type byte and not 0xFF.
        event.status = data_[position_++];
    } else if (status == 0xF0 || status == 0xF7) {
        event.kind = SmfEventKind::SysEx;
        event.status = status;
    } else {
        // Back onto the status byte for the offset. A running status is below 0xF0, so a byte was
        // consumed whenever this branch is reached.
        --position_;
        std::string what = "invalid status byte ";
        what += hex_byte(status);
        return std::unexpected(error_at(std::move(what), file_offset_ + position_));
    }
    const auto length = read_quantity();
    if (!length) return std::unexpected(length.error());
    if (*length > data_.size() - position_) return std::unexpected(error_here("event data runs past the end of the track"));
    event.payload = data_.subspan(position_, *length);
    position_ += *length;
    if (event.kind == SmfEventKind::Meta && event.status == meta_end_of_track) ended_ = true;
    return event;
}

std::expected<SmfFile, SmfError> parse_smf(std::span<const std::uint8_t> bytes) {
    // 14 bytes are the 8-byte chunk head and the three 16-bit fields, so the fixed reads below
    // stay in range and size() - 8 cannot wrap.
    if (bytes.size() < 14 || !chunk_id_is(bytes, 0, "MThd")) {
        return std::unexpected(error_at("missing MThd header chunk", 0));
    }
    const std::uint32_t header_length = read_u32(bytes, 4);
    if (header_length < 6) return std::unexpected(error_at("header chunk is shorter than 6 bytes", 4));
    if (header_length > bytes.size() - 8) return std::unexpected(error_at("header chunk runs past the end of the file", 4));

    SmfFile file;
    file.header.format = read_u16(bytes, 8);
    file.header.track_count = read_u16(bytes, 10);
    file.header.division = read_u16(bytes, 12);
    if (file.header.format > 2) {
        std::string what = "unsupported file format ";
        what += std::to_string(file.header.format);
        return std::unexpected(error_at(std::move(what), 8));
    }

    // Goes by the declared length, so extra bytes in a longer header are skipped.
    std::size_t at = 8 + std::size_t{header_length};
    std::optional<std::size_t> cut_chunk; // where the length of a chunk cut at the end was read
    // at never passes bytes.size(), because both lengths added to it are bounded by what is left,
    // so the subtraction cannot wrap. Fewer than 8 trailing bytes are ignored.
    while (bytes.size() - at >= 8) {
        const std::size_t data_offset = at + 8;
        const std::uint32_t declared = read_u32(bytes, at + 4);
        if (declared > bytes.size() - data_offset && !cut_chunk) cut_chunk = at + 4;
        // Clamping keeps a last track that was cut short readable up to the end of the file.
        const std::size_t length = std::min<std::size_t>(declared, bytes.size() - data_offset);
        if (chunk_id_is(bytes, at, "MTrk")) file.tracks.push_back({bytes.subspan(data_offset, length), data_offset});
        at = data_offset + length;
    }
    // A chunk that claims the rest of the file may have swallowed tracks, and a
    // file cut short loses them: both are refused rather than read as empty.
    if (file.tracks.size() < file.header.track_count) {
        std::string what = cut_chunk ? "chunk runs past the end of the file before track chunk "
                                     : "file ends before track chunk ";
        what += std::to_string(file.tracks.size() + 1);
        what += " of ";
        what += std::to_string(file.header.track_count);
        return std::unexpected(error_at(std::move(what), cut_chunk.value_or(bytes.size())));
    }
    return file;
}

} // namespace korvanel::midi_file
