#pragma once
// A MidiCommandSink for tests: keeps every command in the order posted, with
// panic_all recorded as MidiCommand::PanicAll. Single-threaded.

#include <vector>

#include "daw/scheduler/midi_command_sink.hpp"

namespace daw::scheduler::testing {

class RecordingMidiCommandSink final : public MidiCommandSink {
public:
    void send(MidiCommand command) override { commands.push_back(std::move(command)); }
    void panic_all() override { commands.push_back(MidiCommand{MidiCommand::PanicAll{}}); }

    std::vector<MidiCommand> commands;
};

} // namespace daw::scheduler::testing
