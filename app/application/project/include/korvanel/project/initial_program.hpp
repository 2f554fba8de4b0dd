#pragma once
// The program change sent for a MIDI or instrument track when playback starts
// from stopped. The three numbers take 0..255 as stored; senders must keep MIDI
// data bytes to 7 bits.

#include <cstdint>
#include <optional>

namespace korvanel::project {

struct InitialProgram {
    bool enabled = false;
    std::optional<std::uint8_t> bank_msb{};
    std::optional<std::uint8_t> bank_lsb{};
    std::uint8_t program = 0;

    bool operator==(const InitialProgram&) const = default;
};

} // namespace korvanel::project
