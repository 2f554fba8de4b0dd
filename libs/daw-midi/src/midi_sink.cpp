/*
 * Builds the default panic from plain broadcasts: status 0xB0 plus channel, then the controller,
 * then value 0.
 */
#include "daw/midi/midi_sink.hpp"

namespace daw::midi {

void MidiSink::panic_all() {
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        const auto status = static_cast<std::uint8_t>(0xB0 | channel);
        broadcast({status, kAllNotesOffController, 0});
        broadcast({status, kAllSoundOffController, 0});
    }
}

} // namespace daw::midi
