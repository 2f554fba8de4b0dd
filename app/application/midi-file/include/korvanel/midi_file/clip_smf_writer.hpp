#pragma once
// One clip's notes as a single-track Standard MIDI File (format 0, 480 ticks
// per quarter note, channel 1) at one fixed tempo. Notes with a pitch of 128
// or more or a negative start are left out; lengths are at least one tick and
// velocities 1..127; at one tick note-offs come before note-ons. A gap between
// events too long for one delta time is refused, never shortened, so no event
// moves. Fails only with "Failed to encode MIDI: {}". Pure; any thread.

#include "korvanel/midi_file/midi_file_clip.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace korvanel::midi_file {

inline constexpr std::uint16_t clip_ticks_per_quarter = 480;

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_clip_smf(
    std::span<const MidiFileNote> notes, float tempo_bpm);

} // namespace korvanel::midi_file
