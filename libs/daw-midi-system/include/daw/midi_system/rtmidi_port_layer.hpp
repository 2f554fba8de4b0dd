#pragma once
// The system MIDI layer over RtMidi: JACK MIDI when the audio back end runs on
// JACK, else the ALSA sequencer (never started by us). Every client is one
// RtMidi object, and so one JACK or ALSA client. RtMidi reports a JACK client
// that cannot open only as a warning during construction (printed by RtMidi
// itself); the layer learns of it from the next listing and answers that text.
// The ALSA path cannot be tested in the container this was built in (no
// sequencer device); the JACK path is tested against a dummy JACK server.

#include <memory>

#include "daw/midi_system/midi_port_layer.hpp"

namespace daw::midi_system {

enum class MidiSystemApi { jack, alsa };

[[nodiscard]] std::shared_ptr<MidiPortLayer> make_rtmidi_port_layer(MidiSystemApi api);

// The API the audio back end's selection implies.
[[nodiscard]] MidiSystemApi system_midi_api();
[[nodiscard]] std::shared_ptr<MidiPortLayer> system_midi_port_layer();

} // namespace daw::midi_system
