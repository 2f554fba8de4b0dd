/*
 * Checks what MidiOutWorker makes of the commands posted to it and how it ends. Commands go from
 * the test thread to the worker's own thread, which turns them into calls on the sink it owns. A
 * recording sink writes to a log shared with the test; other sinks record thread roles, open fake
 * ports or hang. Tests call shutdown, or destroy the worker, before they read results, because
 * that is what makes the posted commands finish first.
 */
#include "daw/midi_system/midi_out_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/thread_name.hpp"
#include "daw/midi/testing/recording_midi_sink.hpp"
#include "daw/midi_system/system_midi_sink.hpp"
#include "daw/midi_system/testing/fake_midi_port_layer.hpp"

namespace {

using daw::midi::testing::MidiSinkLog;
using daw::midi::testing::RecordingMidiSink;
using daw::midi::testing::SentMidi;
using daw::midi_system::MidiOutWorker;
using daw::scheduler::MidiCommand;
using Bytes = std::vector<std::uint8_t>;

// Runs `commands` through a worker over a recording sink and answers what the
// sink received once the worker has finished.
std::vector<SentMidi> run(const std::vector<MidiCommand>& commands) {
    // The log is shared because the sink moves into the worker and is destroyed there, while the
    // test still has to read it.
    auto log = std::make_shared<MidiSinkLog>();
    auto worker = MidiOutWorker::spawn_with_sink(std::make_unique<RecordingMidiSink>(log));
    for (const MidiCommand& command : commands) worker->send(command);
    // Must come before the log is read: it lets the worker finish the commands already posted. A
    // new worker per call also keeps clock state from leaking between cases.
    worker->shutdown();
    return log->sent();
}

// An absent port means the message goes to all ports, which the log shows as nullopt.
MidiCommand program(std::uint8_t channel, std::uint8_t number, std::optional<std::uint8_t> msb,
                    std::optional<std::uint8_t> lsb, std::optional<std::string> port = std::nullopt) {
    return MidiCommand{MidiCommand::ProgramChange{channel, number, msb, lsb, std::move(port)}};
}

TEST(MidiOutWorker, ProgramChangeWithBankSelect) {
    struct Case {
        const char* name;
        MidiCommand command;
        std::vector<SentMidi> expected;
    };
    // Channels keep their low 4 bits and data bytes their low 7: channel 17 becomes 1, program 200
    // becomes 72, bank byte 0x81 becomes 1. Bank bytes, controllers 0 and 32, go out before the
    // program change, because a receiver applies the bank when the program change arrives.
    const std::vector<Case> cases = {
        {"channel and program masked", program(17, 200, 5, std::nullopt),
         {{std::nullopt, {0xB1, 0, 5}}, {std::nullopt, {0xC1, 72}}}},
        {"no bank values: only the program change", program(3, 10, std::nullopt, std::nullopt),
         {{std::nullopt, {0xC3, 10}}}},
        {"both bank bytes, masked, to a port", program(0, 1, 0x81, 200, "synth:in"),
         {{"synth:in", {0xB0, 0, 1}}, {"synth:in", {0xB0, 32, 72}}, {"synth:in", {0xC0, 1}}}},
        {"only the LSB", program(15, 127, std::nullopt, 9), {{std::nullopt, {0xBF, 32, 9}}, {std::nullopt, {0xCF, 127}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run({c.command}), c.expected) << c.name;
    }
}

TEST(MidiOutWorker, SendUsesTheByteCount) {
    const auto send = [](std::uint8_t count, std::optional<std::string> port) {
        return MidiCommand{MidiCommand::Send{std::move(port), {0x90, 60, 100}, count}};
    };
    // A count of 1, 2 or 3 sends that many bytes, and 0 sends all three, as the fourth entry
    // shows.
    EXPECT_EQ(run({send(1, "a"), send(2, "a"), send(3, "a"), send(0, "a"), send(1, std::nullopt),
                   send(2, std::nullopt), send(3, std::nullopt)}),
              (std::vector<SentMidi>{{"a", {0x90}},
                                     {"a", {0x90, 60}},
                                     {"a", {0x90, 60, 100}},
                                     {"a", {0x90, 60, 100}},
                                     {std::nullopt, {0x90}},
                                     {std::nullopt, {0x90, 60}},
                                     {std::nullopt, {0x90, 60, 100}}}));
}

TEST(MidiOutWorker, ClockCommandsDriveTheWorkersClockState) {
    using Transport = MidiCommand::TransportMessage;
    // A pulse is due every 1/24 beat, about 0.0417. The second advance, about 0.0617, makes one
    // pulse and leaves 0.02 over; the reset throws that away, so 0.03 alone stays short of a
    // pulse, where 0.05 would have made one.
    const std::vector<MidiCommand> commands = {
        {MidiCommand::ClockAdvance{1.0}}, // no clock ports yet: nothing
        {MidiCommand::ConfigureSync{{"clock:in"}, true, true}},
        {MidiCommand::SongPosition{10.0}},
        {MidiCommand::SyncTransport{Transport::start}},
        {MidiCommand::ClockAdvance{1.0 / 24.0 + 0.02}},
        {MidiCommand::ResetClock{}},
        {MidiCommand::ClockAdvance{0.03}}, // 0.02 + 0.03 would have made a pulse
        {MidiCommand::SyncTransport{Transport::stop}},
        {MidiCommand::SyncTransport{Transport::continue_}},
    };
    // The song position of 10.0 beats arrives as 40 sixteenth notes, and each byte goes to the
    // configured clock port alone.
    EXPECT_EQ(run(commands), (std::vector<SentMidi>{{"clock:in", {0xF2, 40, 0}},
                                                    {"clock:in", {0xFA}},
                                                    {"clock:in", {0xF8}},
                                                    {"clock:in", {0xFC}},
                                                    {"clock:in", {0xFB}}}));
}

TEST(MidiOutWorker, EnsurePortAndPanicReachTheSink) {
    auto log = std::make_shared<MidiSinkLog>();
    auto worker = MidiOutWorker::spawn_with_sink(std::make_unique<RecordingMidiSink>(log));
    worker->send(MidiCommand{MidiCommand::EnsurePort{"synth:in"}});
    worker->panic_all();
    worker->shutdown();
    EXPECT_EQ(log->ensured(), (std::vector<std::string>{"synth:in"}));
    // Two messages for each of 16 channels, addressed to all ports.
    ASSERT_EQ(log->sent().size(), 32u);
    EXPECT_EQ(log->sent().front(), (SentMidi{std::nullopt, {0xB0, 123, 0}}));
}

TEST(MidiOutWorker, CommandsAfterShutdownAreIgnoredAndShutdownJoinsOnce) {
    auto log = std::make_shared<MidiSinkLog>();
    auto worker = MidiOutWorker::spawn_with_sink(std::make_unique<RecordingMidiSink>(log));
    worker->send(MidiCommand{MidiCommand::EnsurePort{"before"}});
    worker->shutdown();
    // The worker has already ended here. Neither the command nor the panic may reach the sink, and
    // neither may fail.
    worker->send(MidiCommand{MidiCommand::EnsurePort{"after"}});
    worker->panic_all();
    worker->shutdown();
    // The destructor shuts down as well, so this is the third shutdown on the same worker; all but
    // the first must do nothing.
    worker.reset();
    EXPECT_EQ(log->ensured(), (std::vector<std::string>{"before"}));
    EXPECT_TRUE(log->sent().empty());
}

// Records the thread each call and the sink's destruction ran on.
class ThreadRecordingSink final : public daw::midi::MidiSink {
public:
    explicit ThreadRecordingSink(std::shared_ptr<std::vector<std::string>> roles) : roles_(std::move(roles)) {}
    // Runs when the worker lets go of the sink, so the entry tells which thread destroyed it.
    ~ThreadRecordingSink() override { roles_->push_back("dropped on " + daw::core::current_thread_role()); }
    void ensure_port(std::string_view) override { roles_->push_back(daw::core::current_thread_role()); }

protected:
    // The test posts only EnsurePort, so the writes have nothing to record.
    void write_to(std::string_view, daw::midi::MidiBytes) override {}
    void write_to_all(daw::midi::MidiBytes) override {}

private:
    // A plain vector without a lock: the worker's thread appends to it, and the test may read it
    // only after that thread has ended. Sharing keeps it alive past the sink.
    std::shared_ptr<std::vector<std::string>> roles_;
};

TEST(MidiOutWorker, RunsAndDropsItsSinkOnItsOwnThread) {
    auto roles = std::make_shared<std::vector<std::string>>();
    {
        auto worker = MidiOutWorker::spawn_with_sink(std::make_unique<ThreadRecordingSink>(roles));
        worker->send(MidiCommand{MidiCommand::EnsurePort{"x"}});
    } // the destructor shuts the worker down
    // The first entry comes from ensure_port, the second from the sink's destructor; a sink
    // destroyed by the test thread would show another role.
    EXPECT_EQ(*roles, (std::vector<std::string>{"daw-midi-out-worker", "dropped on daw-midi-out-worker"}));
}

TEST(MidiOutWorker, ASendToAPortThatCannotOpenIsDroppedAndTheNextCommandRuns) {
    auto layer = std::make_shared<daw::midi_system::testing::FakeMidiPortLayer>();
    layer->set_outputs({"synth:in"});
    // The real SystemMidiSink over a fake layer, so that the failed opening takes its true path
    // and prints its message.
    auto worker = MidiOutWorker::spawn_with_sink(std::make_unique<daw::midi_system::SystemMidiSink>(layer));
    ::testing::internal::CaptureStderr();
    worker->send(MidiCommand{MidiCommand::Send{"missing:in", {0x90, 60, 100}, 3}});
    worker->send(MidiCommand{MidiCommand::Send{"synth:in", {0x90, 61, 100}, 3}});
    // Both the captured text and the layer's list are complete only after this; reading earlier
    // would race with the worker.
    worker->shutdown();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[midi] open output failed for 'missing:in': output port not found: missing:in\n");
    // The failed send leaves no trace here, and the second command still ran.
    EXPECT_EQ(layer->sent(), (std::vector<daw::midi_system::testing::FakeSentMessage>{{"synth:in", {0x90, 61, 100}}}));
}

} // namespace

namespace {

// A port call that never returns, as one on a stalled JACK server.
class StalledPortSink final : public daw::midi::MidiSink {
public:
    // The flag is shared with the test, which decides when the hanging call may return.
    explicit StalledPortSink(std::shared_ptr<std::atomic<bool>> release) : release_(std::move(release)) {}
    // Checks the flag every 5 ms, so the call lasts until the test sets it, well beyond the
    // shutdown's limit.
    void ensure_port(std::string_view) override {
        while (!release_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void write_to(std::string_view, daw::midi::MidiBytes) override {}
    void write_to_all(daw::midi::MidiBytes) override {}

private:
    // The worker's thread can still be in ensure_port when the test body has returned; owning a
    // share keeps the flag alive for it.
    std::shared_ptr<std::atomic<bool>> release_;
};

// A quit must not wait for it: the shutdown goes on after its limit, says
// so, and the worker ends by itself once the call returns.
TEST(MidiOutWorker, AShutdownDoesNotWaitForAPortCallThatHangs) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto worker = MidiOutWorker::spawn_with_sink(std::make_unique<StalledPortSink>(release));
    // This command is what blocks the worker's thread, so that the shutdown below cannot finish
    // normally.
    worker->send(MidiCommand{MidiCommand::EnsurePort{"stalled:in"}});
    ::testing::internal::CaptureStderr();
    const auto began = std::chrono::steady_clock::now();
    worker->shutdown();
    const auto took = std::chrono::steady_clock::now() - began;
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The lower bound shows that the shutdown gave the worker its full time; the 2 s on top leave
    // room for a busy machine.
    EXPECT_GE(took, daw::midi_system::kMidiOutWorkerEndLimit);
    EXPECT_LT(took, daw::midi_system::kMidiOutWorkerEndLimit + std::chrono::seconds(2));
    // The text spells out 1500 ms, so it has to change together with kMidiOutWorkerEndLimit.
    EXPECT_EQ(said, "[midi] the MIDI output worker did not end within 1500 ms; going on without it\n");
    // Destroyed while the port call still hangs, to show that the destructor does not get stuck on
    // it either. Only then is the flag set, which lets the abandoned thread finish.
    worker.reset();
    release->store(true);
}

} // namespace
