#pragma once
// Why Standard MIDI File bytes could not be read or written: one text naming
// the problem and, for reading, the byte offset where it was found. Plain value.

#include <string>

namespace korvanel::midi_file {

struct SmfError {
    std::string message;

    [[nodiscard]] const std::string& display() const noexcept { return message; }
    friend bool operator==(const SmfError&, const SmfError&) = default;
};

} // namespace korvanel::midi_file
