#pragma once
// Opens a system MIDI input port for the engine worker: every message that
// parses is posted as `Command::MidiInput` with the port's name, from the
// connection's forwarder thread ("daw-midi-input"), never from the system's
// MIDI thread. Bytes that do not parse are dropped, and so is input that
// arrives after the worker stopped. The connection lives until the handle is
// dropped; opening fails with the MIDI layer's error text.

#include "korvanel/engine_worker/engine_command.hpp"

#include "daw/midi_system/midi_input_handle.hpp"
#include "daw/midi_system/midi_port_layer.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace korvanel::engine_worker {

[[nodiscard]] std::expected<daw::midi_system::MidiInputHandle, std::string> open_midi_input(
    daw::midi_system::MidiPortLayer& layer, std::string_view port_name, CommandSender sender);
// Over the system's MIDI layer.
[[nodiscard]] std::expected<daw::midi_system::MidiInputHandle, std::string> open_midi_input(
    std::string_view port_name, CommandSender sender);

} // namespace korvanel::engine_worker
