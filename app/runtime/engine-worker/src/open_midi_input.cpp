/*
 * Opens MIDI inputs whose handler wraps each message in a MidiInput command and posts it to the
 * worker's command queue, so the message is processed in the worker's own pass.
 */
#include "korvanel/engine_worker/open_midi_input.hpp"

#include <utility>

namespace korvanel::engine_worker {

namespace {

daw::midi_system::MidiInputHandler post_to(std::string_view port_name, CommandSender sender) {
    // The name is copied because the handler can outlive the view it came from. The send result is
    // ignored, so a message that cannot be queued is dropped without notice.
    return [port = std::string(port_name), sender = std::move(sender)](const daw::midi::MidiMessage& message) {
        (void)sender.send(Command::MidiInput{port, message});
    };
}

} // namespace

std::expected<daw::midi_system::MidiInputHandle, std::string> open_midi_input(daw::midi_system::MidiPortLayer& layer,
                                                                              std::string_view port_name,
                                                                              CommandSender sender) {
    return daw::midi_system::open_midi_input_handle(layer, port_name, post_to(port_name, std::move(sender)));
}

std::expected<daw::midi_system::MidiInputHandle, std::string> open_midi_input(std::string_view port_name,
                                                                              CommandSender sender) {
    return daw::midi_system::open_midi_input_handle(port_name, post_to(port_name, std::move(sender)));
}

} // namespace korvanel::engine_worker
