#pragma once
// Standard MIDI File bytes to a `MidiFileClip`. Every track of a format 0, 1 or
// 2 file is read alike: notes pair last-in-first-out per channel and key, notes
// still open at a track's end are closed there, zero tempos and zero numerators
// are skipped and signature changes are placed on the nearest bar line.
// Fails with "Failed to parse MIDI: {}", "SMPTE timecode MIDI files are not
// supported" or "Invalid MIDI tick division". Pure; any thread.

#include "korvanel/midi_file/midi_file_clip.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace korvanel::midi_file {

[[nodiscard]] std::expected<MidiFileClip, std::string> decode(std::span<const std::uint8_t> bytes);

} // namespace korvanel::midi_file
