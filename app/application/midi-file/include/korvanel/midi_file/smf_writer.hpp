#pragma once
// Writing Standard MIDI File bytes: a `SmfTrackWriter` appends one track's
// events (delta times as variable-length quantities, full status bytes, no
// running status) and `write_smf` wraps the tracks in their chunks behind the
// header. Deltas and meta lengths above 0x0FFFFFFF, more than 65535 tracks or a
// track above 4 GiB are refused with an `SmfError`. Pure; any thread.

#include "korvanel/midi_file/smf_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace korvanel::midi_file {

inline constexpr std::uint32_t max_smf_quantity = 0x0FFFFFFF;

class SmfTrackWriter {
public:
    // A channel message: status byte, first data byte and, except for program
    // change and channel pressure, the second one (data bytes masked to 7 bits).
    void channel(std::uint32_t delta, std::uint8_t status, std::uint8_t data1, std::optional<std::uint8_t> data2);
    void meta(std::uint32_t delta, std::uint8_t type, std::span<const std::uint8_t> payload);
    void end_of_track(std::uint32_t delta);

    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
    // The first refused value, if any.
    [[nodiscard]] const std::optional<SmfError>& error() const noexcept { return error_; }

private:
    void quantity(std::uint32_t value);

    std::vector<std::uint8_t> bytes_;
    std::optional<SmfError> error_;
};

[[nodiscard]] std::expected<std::vector<std::uint8_t>, SmfError> write_smf(std::uint16_t format, std::uint16_t division,
                                                                           std::span<const SmfTrackWriter> tracks);

} // namespace korvanel::midi_file
