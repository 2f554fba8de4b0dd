#pragma once
// Where MIDI output bytes go: output ports addressed by their system name, or
// every output port at once. Opening is the sink's business and failures are
// printed or ignored by it, never returned. A sink belongs to one thread (the
// MIDI output worker); nothing here is real-time safe.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace daw::midi {

using MidiBytes = std::span<const std::uint8_t>;

class MidiSink {
public:
    virtual ~MidiSink() = default;

    // Opens a connection to the named port unless one is open.
    virtual void ensure_port(std::string_view port) = 0;

    // Nothing for no bytes; otherwise the bytes as they are.
    void send_to_raw(std::string_view port, MidiBytes bytes) {
        if (!bytes.empty()) write_to(port, bytes);
    }
    void broadcast_raw(MidiBytes bytes) {
        if (!bytes.empty()) write_to_all(bytes);
    }
    void send_to(std::string_view port, const std::array<std::uint8_t, 3>& message) { write_to(port, message); }
    void broadcast(const std::array<std::uint8_t, 3>& message) { write_to_all(message); }
    void send_to_2(std::string_view port, const std::array<std::uint8_t, 2>& message) { write_to(port, message); }
    void broadcast_2(const std::array<std::uint8_t, 2>& message) { write_to_all(message); }

    // All Notes Off (controller 123) then All Sound Off (controller 120) to
    // every port, channel by channel from 0 to 15. The default broadcasts each
    // of the 32 messages; a sink whose broadcasts are costly may open the
    // ports once and send the same 64 messages in the same order.
    virtual void panic_all();

protected:
    // Opens the port when needed, then sends non-empty `bytes` to it; a port
    // that cannot be opened receives nothing.
    virtual void write_to(std::string_view port, MidiBytes bytes) = 0;
    // Opens every output port the system lists, then sends non-empty `bytes`
    // to every open connection.
    virtual void write_to_all(MidiBytes bytes) = 0;
};

// The two controllers of a panic, in the order they are sent on each channel.
inline constexpr std::uint8_t kAllNotesOffController = 123;
inline constexpr std::uint8_t kAllSoundOffController = 120;

} // namespace daw::midi
