#pragma once
// Notes the user interface plays to preview a track: on a MIDI track as a
// note-on (or, to stop, a note-on of velocity 0) on its output port and
// channel; on an instrument track as an event for its instrument node, which
// the engine worker sends as live MIDI. A pitch above 127 plays nothing, a
// velocity above 127 plays as 127. A track id that no MIDI or instrument track
// has, an output "__off__" or a track without an instrument does nothing.
// Engine worker thread.

#include "korvanel/playback/instrument_playback_runtime.hpp"

#include "korvanel/project/track.hpp"

#include "daw/scheduler/midi_command_sink.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvanel::playback::midi_audition {

[[nodiscard]] std::optional<LiveInstrumentEvent> play_note(std::span<const project::Track> tracks,
                                                           std::string_view track_id, std::uint8_t pitch,
                                                           std::uint8_t velocity,
                                                           daw::scheduler::MidiCommandSink& sink);
[[nodiscard]] std::optional<LiveInstrumentEvent> stop_note(std::span<const project::Track> tracks,
                                                           std::string_view track_id, std::uint8_t pitch,
                                                           daw::scheduler::MidiCommandSink& sink);

} // namespace korvanel::playback::midi_audition
