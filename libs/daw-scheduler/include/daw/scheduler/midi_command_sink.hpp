#pragma once
// The commands for the hardware MIDI outputs and the sink they are posted to.
// A sink queues each command for the MIDI output worker and returns at once;
// nothing is reported back, and a command the worker can no longer take is
// dropped. Called from the engine worker thread; never from the audio thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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
    // All notes off (controller 123) then all sound off (controller 120) on
    // every channel of every output port.
    struct PanicAll {
        friend bool operator==(const PanicAll&, const PanicAll&) = default;
    };

    std::variant<Send, PanicAll> value;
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
