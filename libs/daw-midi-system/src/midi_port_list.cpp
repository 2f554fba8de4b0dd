/*
 * Lists the system's MIDI inputs and outputs without the application's own ports, and writes that
 * list as JSON.
 */
#include "daw/midi_system/midi_port_list.hpp"

#include "daw/midi_system/rtmidi_port_layer.hpp"
#include "port_naming.hpp"

namespace daw::midi_system {

// Both clients must open, or the first error is returned with no partial list. They close again on
// return.
std::expected<MidiPortList, std::string> list_midi_ports(MidiPortLayer& layer) {
    auto inputs = layer.create_input_client(kListingClientName);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    auto outputs = layer.create_output_client(kListingClientName);
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    return MidiPortList{without_own_ports((*inputs)->port_names()), without_own_ports((*outputs)->port_names())};
}

// The layer is a temporary that lives until the listing returns.
std::expected<MidiPortList, std::string> list_midi_ports() { return list_midi_ports(*system_midi_port_layer()); }

void write_json(core::json::JsonWriter& writer, const MidiPortList& list) {
    writer.begin_object();
    writer.field("inputs", list.inputs);
    writer.field("outputs", list.outputs);
    writer.end_object();
}

} // namespace daw::midi_system
