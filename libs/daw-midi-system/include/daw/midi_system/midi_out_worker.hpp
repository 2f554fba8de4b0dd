#pragma once
// The MIDI output worker: the one thread, "daw-midi-out-worker", through which
// all hardware MIDI output of the application leaves, in exactly the order
// the commands were posted. Producers on any thread post MidiCommands to its
// unbounded queue and return at once; the worker runs them on a MidiSink and
// a MidiSync that only it touches. Nothing is reported back: port problems
// are the sink's lines, and commands posted after shutdown are dropped.
// A worker thread that cannot be started stops the program with the text
// "spawn midi out worker".

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "daw/midi/midi_sink.hpp"
#include "daw/scheduler/midi_command_sink.hpp"

namespace daw::midi_system {

inline constexpr std::chrono::milliseconds kMidiOutWorkerEndLimit{1500};

class MidiOutWorker final : public scheduler::MidiCommandSink {
public:
    // With a SystemMidiSink over the system's MIDI layer.
    [[nodiscard]] static std::unique_ptr<MidiOutWorker> spawn();
    [[nodiscard]] static std::unique_ptr<MidiOutWorker> spawn_with_sink(std::unique_ptr<midi::MidiSink> sink);

    ~MidiOutWorker() override;
    MidiOutWorker(const MidiOutWorker&) = delete;
    MidiOutWorker& operator=(const MidiOutWorker&) = delete;

    void send(scheduler::MidiCommand command) override;
    void panic_all() override;

    // Runs every command posted before it, then ends the thread, which drops
    // the sink (closing its connections) there. A second call does nothing.
    // A thread that has not ended within `kMidiOutWorkerEndLimit` (a port
    // call waiting on a stalled server) is left to end by itself, with one
    // line on standard error.
    void shutdown();

private:
    class Queue;
    explicit MidiOutWorker(std::shared_ptr<Queue> queue);

    std::shared_ptr<Queue> queue_;
    std::mutex join_mutex_;
    std::thread thread_;
};

} // namespace daw::midi_system
