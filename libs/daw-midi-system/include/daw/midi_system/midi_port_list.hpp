#pragma once
// The names of the system's MIDI input and output ports, in the system's
// order, for the user interface; a name that cannot be read is empty, and the
// application's own ports are left out. Listed through two short-lived
// clients "daw-midi-system-list", so it may run on any thread beside the MIDI
// output worker. Fails with the layer's client error text.

#include <expected>
#include <string>
#include <vector>

#include "daw/core/json_write.hpp"
#include "daw/midi_system/midi_port_layer.hpp"

namespace daw::midi_system {

struct MidiPortList {
    std::vector<std::string> inputs{};
    std::vector<std::string> outputs{};
    friend bool operator==(const MidiPortList&, const MidiPortList&) = default;
};

[[nodiscard]] std::expected<MidiPortList, std::string> list_midi_ports(MidiPortLayer& layer);
// Over the system's MIDI layer.
[[nodiscard]] std::expected<MidiPortList, std::string> list_midi_ports();

// {"inputs": [...], "outputs": [...]}
void write_json(core::json::JsonWriter& writer, const MidiPortList& list);

} // namespace daw::midi_system
