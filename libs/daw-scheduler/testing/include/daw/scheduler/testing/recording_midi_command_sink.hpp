#pragma once
// A MidiCommandSink for tests: keeps every command in the order posted, with
// panic_all recorded as MidiCommand::PanicAll. Single-threaded.

#include <variant>
#include <vector>

#include "daw/scheduler/midi_command_sink.hpp"

namespace daw::scheduler::testing {

class RecordingMidiCommandSink final : public MidiCommandSink {
public:
    void send(MidiCommand command) override { commands.push_back(std::move(command)); }
    void panic_all() override { commands.push_back(MidiCommand{MidiCommand::PanicAll{}}); }

    // The commands of one kind, in the order posted; the others are skipped.
    template <typename Kind>
    [[nodiscard]] std::vector<Kind> of() const {
        std::vector<Kind> found;
        for (const MidiCommand& command : commands) {
            if (const auto* kind = std::get_if<Kind>(&command.value)) found.push_back(*kind);
        }
        return found;
    }

    std::vector<MidiCommand> commands;
};

} // namespace daw::scheduler::testing
