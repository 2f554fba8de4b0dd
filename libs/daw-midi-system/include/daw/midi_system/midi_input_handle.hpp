#pragma once
// One open system MIDI input connection: a client "daw-midi-system" that
// filters nothing out, connected to the input port of exactly the given name
// (never one of the application's own). Messages are handed from the system's
// MIDI thread through a MidiInputHandOff to the connection's forwarder thread
// "daw-midi-input", which parses them and calls the handler; messages that do
// not parse, and those the hand-off dropped, never reach it. Dropping the
// handle closes the connection, then ends the forwarder. Opening answers the
// layer's client or connection error text, or "input port not found: {}";
// nothing is printed.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "daw/midi/midi_message.hpp"
#include "daw/midi_system/midi_port_layer.hpp"

namespace daw::midi_system {

// Called on the forwarder thread, one message at a time.
using MidiInputHandler = std::function<void(const midi::MidiMessage&)>;

class MidiInputHandle {
public:
    class Connection;

    explicit MidiInputHandle(std::unique_ptr<Connection> connection);
    MidiInputHandle(MidiInputHandle&&) noexcept;
    MidiInputHandle& operator=(MidiInputHandle&&) noexcept;
    ~MidiInputHandle();

    // Messages dropped before the forwarder: longer than the hand-off's slots
    // (system exclusive) or arriving while its ring was full.
    [[nodiscard]] std::uint64_t dropped_messages() const noexcept;

private:
    std::unique_ptr<Connection> connection_;
};

[[nodiscard]] std::expected<MidiInputHandle, std::string> open_midi_input_handle(MidiPortLayer& layer,
                                                                                 std::string_view port_name,
                                                                                 MidiInputHandler handler);
// Over the system's MIDI layer.
[[nodiscard]] std::expected<MidiInputHandle, std::string> open_midi_input_handle(std::string_view port_name,
                                                                                 MidiInputHandler handler);

} // namespace daw::midi_system
