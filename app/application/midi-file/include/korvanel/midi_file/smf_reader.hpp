#pragma once
// Reading Standard MIDI File bytes without copying them: `parse_smf` checks the
// header and finds the track chunks (other chunk kinds are skipped, a last
// chunk that claims more bytes than the file holds is cut at the end; fewer
// track chunks than the header declares is an error), and a
// `SmfTrackCursor` walks one track's events: variable-length deltas, running
// status (kept across meta and system-exclusive events, as lenient readers do),
// meta events and both system-exclusive forms. Events point into the caller's
// bytes, which must outlive them. Errors name the problem and its byte offset.
// Pure; any thread.

#include "korvanel/midi_file/smf_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace korvanel::midi_file {

struct SmfHeader {
    std::uint16_t format = 0;      // 0, 1 or 2
    std::uint16_t track_count = 0; // as the header declares it
    std::uint16_t division = 0;    // ticks per quarter note, or SMPTE when bit 15 is set
};

inline constexpr std::uint8_t meta_end_of_track = 0x2F;
inline constexpr std::uint8_t meta_set_tempo = 0x51;
inline constexpr std::uint8_t meta_time_signature = 0x58;
inline constexpr std::uint8_t meta_track_name = 0x03;

enum class SmfEventKind : std::uint8_t { Channel, Meta, SysEx };

struct SmfEvent {
    std::uint32_t delta = 0;
    SmfEventKind kind = SmfEventKind::Channel;
    // Channel: the status byte (kind in the high nibble, channel in the low);
    // meta: the meta type; system exclusive: 0xF0 or 0xF7.
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0; // 0 for messages with one data byte
    std::span<const std::uint8_t> payload{}; // meta and system-exclusive data
};

class SmfTrackCursor {
public:
    // `chunk` is the track chunk's data; `offset` its position in the file.
    SmfTrackCursor(std::span<const std::uint8_t> chunk, std::size_t offset) noexcept
        : data_(chunk), file_offset_(offset) {}

    // The next event; none at the end of the chunk and after end-of-track.
    [[nodiscard]] std::expected<std::optional<SmfEvent>, SmfError> next();

private:
    [[nodiscard]] SmfError error_here(const char* what) const;
    [[nodiscard]] std::expected<std::uint32_t, SmfError> read_quantity();

    std::span<const std::uint8_t> data_;
    std::size_t file_offset_;
    std::size_t position_ = 0;
    std::uint8_t running_status_ = 0;
    bool ended_ = false;
};

struct SmfFile {
    SmfHeader header{};
    struct Track {
        std::span<const std::uint8_t> data;
        std::size_t offset = 0; // of the data in the file
    };
    std::vector<Track> tracks{};

    [[nodiscard]] SmfTrackCursor cursor(std::size_t track) const noexcept {
        return {tracks[track].data, tracks[track].offset};
    }
};

[[nodiscard]] std::expected<SmfFile, SmfError> parse_smf(std::span<const std::uint8_t> bytes);

} // namespace korvanel::midi_file
