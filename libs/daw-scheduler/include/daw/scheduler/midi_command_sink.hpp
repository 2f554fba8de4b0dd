#pragma once
// The commands for the hardware MIDI outputs and the sink they are posted to.
// A sink queues each command for the MIDI output worker and returns at once;
// nothing is reported back, and a command the worker can no longer take is
// dropped. Called from the engine worker thread; never from the audio thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace daw::scheduler {

struct MidiCommand {
    // Up to three message bytes to one output port by name, or to every
    // output port the system lists when no port is given.
    struct Send {
        std::optional<std::string> port;
        std::array<std::uint8_t, 3> bytes{};
        std::uint8_t byte_count = 3; // 1 ... 3
        friend bool operator==(const Send&, const Send&) = default;
    };
    // Opens the output port of that name now, so the first message to it is
    // not delayed by the opening.
    struct EnsurePort {
        std::string port;
        friend bool operator==(const EnsurePort&, const EnsurePort&) = default;
    };
    // All notes off (controller 123) then all sound off (controller 120) on
    // every channel of every output port.
    struct PanicAll {
        friend bool operator==(const PanicAll&, const PanicAll&) = default;
    };
    // Bank select (controller 0 for the MSB, 32 for the LSB, each only when
    // given) then the program change; the channel's low 4 bits and the
    // values' low 7 bits are sent. No port: every output port.
    struct ProgramChange {
        std::uint8_t channel = 0;
        std::uint8_t program = 0;
        std::optional<std::uint8_t> bank_msb;
        std::optional<std::uint8_t> bank_lsb;
        std::optional<std::string> port;
        friend bool operator==(const ProgramChange&, const ProgramChange&) = default;
    };
    // The playing transport advanced by this many beats: clock pulses follow.
    struct ClockAdvance {
        double beats = 0.0;
        friend bool operator==(const ClockAdvance&, const ClockAdvance&) = default;
    };
    enum class TransportMessage : std::uint8_t { start = 0, stop = 1, continue_ = 2 };
    // Start, Stop or Continue to the clock ports.
    struct SyncTransport {
        TransportMessage message = TransportMessage::start;
        friend bool operator==(const SyncTransport&, const SyncTransport&) = default;
    };
    // Song position pointer for a seek to this beat.
    struct SongPosition {
        double beats = 0.0;
        friend bool operator==(const SongPosition&, const SongPosition&) = default;
    };
    // Which ports receive clock and transport messages, and which of them.
    struct ConfigureSync {
        std::vector<std::string> clock_ports;
        bool send_start_stop = false;
        bool send_spp_on_seek = false;
        friend bool operator==(const ConfigureSync&, const ConfigureSync&) = default;
    };
    // Forgets the part of a beat not yet sent as clock pulses.
    struct ResetClock {
        friend bool operator==(const ResetClock&, const ResetClock&) = default;
    };

    // Alternatives in tag order: value.index() is the command's tag.
    std::variant<Send, EnsurePort, PanicAll, ProgramChange, ClockAdvance, SyncTransport, SongPosition, ConfigureSync,
                 ResetClock>
        value;
    friend bool operator==(const MidiCommand&, const MidiCommand&) = default;
};

class MidiCommandSink {
public:
    virtual ~MidiCommandSink() = default;
    virtual void send(MidiCommand command) = 0;
    // Posts MidiCommand::PanicAll.
    virtual void panic_all() = 0;
};

} // namespace daw::scheduler
