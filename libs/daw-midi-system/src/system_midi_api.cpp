#include "daw/midi_system/rtmidi_port_layer.hpp"

namespace daw::midi_system {

MidiSystemApi system_midi_api() { return MidiSystemApi::jack; }

} // namespace daw::midi_system
