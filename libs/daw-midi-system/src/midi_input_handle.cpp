/*
 * Opens a named MIDI input port and keeps it running until its handle goes away. Bytes enter on
 * the system's MIDI thread, cross the hand-off's ring and are parsed on a forwarder thread that
 * calls the handler. Opening starts the forwarder before it connects, and closing goes the other
 * way round: client first, then thread.
 */
#include "daw/midi_system/midi_input_handle.hpp"

#include <system_error>
#include <thread>

#include "daw/core/fatal_invariant.hpp"
#include "daw/core/thread_name.hpp"
#include "daw/midi_system/midi_input_hand_off.hpp"
#include "daw/midi_system/rtmidi_port_layer.hpp"
#include "port_naming.hpp"

namespace daw::midi_system {

// Lives on the heap behind the handle's pointer, because the forwarder and the client both hold
// its address; moving the handle leaves that address unchanged.
class MidiInputHandle::Connection final : public MidiInputReceiver {
public:
    explicit Connection(MidiInputHandler handler) : handler_(std::move(handler)) {}

    // Must not run on the forwarder thread, since a thread cannot join itself: a handler may not
    // destroy its own handle.
    ~Connection() {
        // No message arrives once the client is gone; only then stop the forwarder.
        client_.reset();
        hand_off_.stop();
        if (forwarder_.joinable()) forwarder_.join();
    }

    void on_midi_bytes_realtime(std::span<const std::uint8_t> bytes) noexcept override {
        (void)hand_off_.push_realtime(bytes);
    }

    void start_forwarder() {
        try {
            forwarder_ = std::thread([this] { forward(); });
        } catch (const std::system_error&) {
            core::fatal_invariant("spawn daw-midi-input");
        }
    }

    void attach(std::unique_ptr<MidiInputClient> client) { client_ = std::move(client); }

    [[nodiscard]] std::uint64_t dropped() const noexcept { return hand_off_.dropped(); }

private:
    void forward() {
        core::set_current_thread_role("daw-midi-input");
        // Stays here until `stop`. A slow handler delays the popping, so the ring can fill and
        // later messages are dropped.
        hand_off_.run_forwarder([this](const MidiInputHandOff::Message& message) {
            if (const auto parsed = midi::MidiMessage::parse(message.view())) handler_(*parsed);
        });
    }

    MidiInputHandler handler_;
    MidiInputHandOff hand_off_;
    std::thread forwarder_;
    std::unique_ptr<MidiInputClient> client_;
};

MidiInputHandle::MidiInputHandle(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
MidiInputHandle::MidiInputHandle(MidiInputHandle&&) noexcept = default;
MidiInputHandle& MidiInputHandle::operator=(MidiInputHandle&&) noexcept = default;
// Defaulted here, where `Connection` is a complete type, as the `unique_ptr` needs to delete it.
MidiInputHandle::~MidiInputHandle() = default;

// A moved-from handle has no connection and reports 0.
std::uint64_t MidiInputHandle::dropped_messages() const noexcept { return connection_ ? connection_->dropped() : 0; }

std::expected<MidiInputHandle, std::string> open_midi_input_handle(MidiPortLayer& layer, std::string_view port_name,
                                                                   MidiInputHandler handler) {
    auto client = layer.create_input_client(kConnectionClientName);
    if (!client) return std::unexpected(std::move(client.error()));
    auto connection = std::make_unique<MidiInputHandle::Connection>(std::move(handler));
    // Messages may arrive as soon as `connect` succeeds, so the consumer is already running. On a
    // failed return the connection's destructor ends it.
    connection->start_forwarder();
    // Ports are opened by their place in the system's listing, which another
    // client can change at any time: list just before connecting.
    const std::optional<std::size_t> index = find_port((*client)->port_names(), port_name);
    if (!index) return std::unexpected("input port not found: " + std::string(port_name));
    if (auto connected = (*client)->connect(*index, *connection); !connected) {
        // Locals are destroyed in reverse order, so without this the connection would go before
        // the client.
        client->reset(); // it may hold the connection as its receiver
        return std::unexpected(std::move(connected.error()));
    }
    connection->attach(std::move(*client));
    return MidiInputHandle(std::move(connection));
}

std::expected<MidiInputHandle, std::string> open_midi_input_handle(std::string_view port_name,
                                                                   MidiInputHandler handler) {
    return open_midi_input_handle(*system_midi_port_layer(), port_name, std::move(handler));
}

} // namespace daw::midi_system
