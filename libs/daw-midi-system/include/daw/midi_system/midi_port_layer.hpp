#pragma once
// The system MIDI layer beneath the sink, the port listing and the input
// connections: clients of the system's MIDI service that list its ports by
// index and connect one of them. RtMidi implements it (rtmidi_port_layer.hpp);
// tests script a fake. A client belongs to one thread at a time; an input
// client's receiver is called on the system's MIDI thread, which may be the
// JACK process thread. Failures are error texts from the layer.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace daw::midi_system {

// The name of every client that opens a connection, and of its port.
inline constexpr std::string_view kConnectionClientName = "daw-midi-system";
// The name of the clients that only list ports.
inline constexpr std::string_view kListingClientName = "daw-midi-system-list";

class MidiClient {
public:
    virtual ~MidiClient() = default;
    // The other side's ports in the system's order: destinations for an
    // output client, sources for an input client. A name that cannot be read
    // is empty.
    [[nodiscard]] virtual std::vector<std::string> port_names() = 0;
};

class MidiOutputClient : public MidiClient {
public:
    // Connects to the port at `index` of the latest `port_names`.
    [[nodiscard]] virtual std::expected<void, std::string> connect(std::size_t index) = 0;
    // After a successful connect; a failed send is ignored.
    virtual void send(std::span<const std::uint8_t> bytes) = 0;
};

// Called once per incoming message, on the system's MIDI thread: must not
// block, allocate or throw.
class MidiInputReceiver {
public:
    virtual void on_midi_bytes_realtime(std::span<const std::uint8_t> bytes) noexcept = 0;

protected:
    ~MidiInputReceiver() = default;
};

class MidiInputClient : public MidiClient {
public:
    // Connects to the port at `index` of the latest `port_names` and delivers
    // every message, system exclusive, timing clock and active sensing
    // included, to `receiver` until the client is dropped.
    [[nodiscard]] virtual std::expected<void, std::string> connect(std::size_t index, MidiInputReceiver& receiver) = 0;
};

class MidiPortLayer {
public:
    virtual ~MidiPortLayer() = default;
    [[nodiscard]] virtual std::expected<std::unique_ptr<MidiOutputClient>, std::string> create_output_client(
        std::string_view client_name) = 0;
    [[nodiscard]] virtual std::expected<std::unique_ptr<MidiInputClient>, std::string> create_input_client(
        std::string_view client_name) = 0;
};

} // namespace daw::midi_system
