/*
 * Moves MIDI output off the calling threads and onto one worker thread. Callers post commands to a
 * shared queue; the worker takes them in posting order and visits each with a runner that writes
 * to the sink or drives the clock sync. An empty item ends the loop, so commands queued before
 * shutdown still run first. The thread owns the sink and shares the queue, which lets it outlive
 * this object when shutdown gives up waiting for it.
 */
#include "daw/midi_system/midi_out_worker.hpp"

#include <array>
#include <chrono>
#include <string>
#include <condition_variable>
#include <deque>
#include <optional>
#include <system_error>
#include <variant>

#include "daw/core/diagnostic_line.hpp"
#include "daw/core/fatal_invariant.hpp"
#include "daw/core/thread_name.hpp"
#include "daw/midi/midi_sync.hpp"
#include "daw/midi_system/system_midi_sink.hpp"

namespace daw::midi_system {
namespace {

using scheduler::MidiCommand;

// Runs one command on the worker's sink and clock.
class CommandRunner {
public:
    // The sink is borrowed, so the runner has to be gone before the worker resets it.
    explicit CommandRunner(midi::MidiSink& sink) : sink_(sink) {}

    // An absent port means broadcast. One byte takes the raw path, two the short form, and any
    // other count sends all three stored bytes.
    void operator()(const MidiCommand::Send& c) {
        if (c.byte_count == 1) {
            const std::array<std::uint8_t, 1> byte{c.bytes[0]};
            c.port ? sink_.send_to_raw(*c.port, byte) : sink_.broadcast_raw(byte);
        } else if (c.byte_count == 2) {
            send_2(c.port, {c.bytes[0], c.bytes[1]});
        } else {
            send_3(c.port, c.bytes);
        }
    }
    void operator()(const MidiCommand::EnsurePort& c) { sink_.ensure_port(c.port); }
    void operator()(const MidiCommand::PanicAll&) { sink_.panic_all(); }
    // Bank select goes out before the program change, because a receiver applies the selected bank
    // at the next program change. Channel 2, bank_msb 1, no bank_lsb and program 5 give B2 00 01,
    // then C2 05.
    void operator()(const MidiCommand::ProgramChange& c) {
        // The masks keep data out of the status bits: channel 17 becomes 1, so it cannot turn 0xB0
        // into another message type.
        const auto channel = static_cast<std::uint8_t>(c.channel & 0x0F);
        const auto control = static_cast<std::uint8_t>(0xB0 | channel);
        if (c.bank_msb) send_3(c.port, {control, 0, static_cast<std::uint8_t>(*c.bank_msb & 0x7F)});
        if (c.bank_lsb) send_3(c.port, {control, 32, static_cast<std::uint8_t>(*c.bank_lsb & 0x7F)});
        send_2(c.port, {static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>(c.program & 0x7F)});
    }
    void operator()(const MidiCommand::ClockAdvance& c) { sync_.on_advance(sink_, c.beats); }
    void operator()(const MidiCommand::SyncTransport& c) {
        switch (c.message) {
        case MidiCommand::TransportMessage::start:
            sync_.emit_start(sink_);
            break;
        case MidiCommand::TransportMessage::stop:
            sync_.emit_stop(sink_);
            break;
        case MidiCommand::TransportMessage::continue_:
            sync_.emit_continue(sink_);
            break;
        }
    }
    void operator()(const MidiCommand::SongPosition& c) { sync_.on_seek(sink_, c.beats); }
    void operator()(const MidiCommand::ConfigureSync& c) {
        sync_.configure(sink_, c.clock_ports, c.send_start_stop, c.send_spp_on_seek);
    }
    void operator()(const MidiCommand::ResetClock&) { sync_.reset_clock(); }

private:
    void send_3(const std::optional<std::string>& port, const std::array<std::uint8_t, 3>& message) {
        port ? sink_.send_to(*port, message) : sink_.broadcast(message);
    }
    void send_2(const std::optional<std::string>& port, const std::array<std::uint8_t, 2>& message) {
        port ? sink_.send_to_2(*port, message) : sink_.broadcast_2(message);
    }

    midi::MidiSink& sink_;
    midi::MidiSync sync_;
};

} // namespace

// The unbounded first-in first-out queue between the producers and the
// worker; closed by the worker's shutdown item, after which posts are dropped.
class MidiOutWorker::Queue {
public:
    void post(std::optional<MidiCommand> item) {
        {
            // The closed check and the push share one lock, so nothing lands behind the shutdown
            // item and a second shutdown item is dropped.
            std::lock_guard lock(mutex_);
            if (closed_) return;
            if (!item) closed_ = true;
            items_.push_back(std::move(item));
        }
        // Waking one waiter is enough although wait_ended shares this condition: shutdown waits
        // there only after the queue has closed, and a post to a closed queue returns above.
        ready_.notify_one();
    }

    // The next command, or none for the shutdown item.
    std::optional<MidiCommand> next() {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and items posted before the wait began.
        ready_.wait(lock, [&] { return !items_.empty(); });
        std::optional<MidiCommand> item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    void mark_ended() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ready_.notify_all();
    }

    // Whether the worker ended within `limit`.
    bool wait_ended(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // Returns the predicate's value, so an end marked before the call answers true at once,
        // and a timeout answers false.
        return ready_.wait_for(lock, limit, [&] { return ended_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    // An empty optional is the shutdown item.
    std::deque<std::optional<MidiCommand>> items_;
    bool closed_ = false;
    bool ended_ = false;
};

MidiOutWorker::MidiOutWorker(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

std::unique_ptr<MidiOutWorker> MidiOutWorker::spawn() { return spawn_with_sink(SystemMidiSink::open_system()); }

std::unique_ptr<MidiOutWorker> MidiOutWorker::spawn_with_sink(std::unique_ptr<midi::MidiSink> sink) {
    std::unique_ptr<MidiOutWorker> worker(new MidiOutWorker(std::make_shared<Queue>()));
    try {
        // The thread holds its own reference to the queue and owns the sink, so neither depends on
        // the worker object's lifetime.
        worker->thread_ = std::thread([queue = worker->queue_, sink = std::move(sink)]() mutable {
            core::set_current_thread_role("daw-midi-out-worker");
            {
                // The inner block destroys the runner, which refers to the sink, before the sink
                // is reset.
                CommandRunner runner(*sink);
                while (std::optional<MidiCommand> command = queue->next()) std::visit(runner, command->value);
            }
            sink.reset(); // closes every connection, here on the worker
            // Marked after the sink has closed, so a stalled close also counts against the limit
            // in shutdown.
            queue->mark_ended();
        });
    } catch (const std::system_error&) {
        core::fatal_invariant("spawn midi out worker");
    }
    return worker;
}

MidiOutWorker::~MidiOutWorker() { shutdown(); }

void MidiOutWorker::send(MidiCommand command) { queue_->post(std::move(command)); }

// Queued like any other command, so it runs after those already posted and does not overtake them.
void MidiOutWorker::panic_all() { queue_->post(MidiCommand{MidiCommand::PanicAll{}}); }

// Can be called again, as the destructor does: the second post is dropped and the thread is no
// longer joinable. The join mutex keeps two concurrent callers from joining or detaching the same
// thread.
void MidiOutWorker::shutdown() {
    queue_->post(std::nullopt);
    std::lock_guard lock(join_mutex_);
    if (!thread_.joinable()) return;
    // A port call can wait on a stalled JACK server for as long as it stalls;
    // a quit does not wait with it. The thread keeps its queue and sink.
    if (queue_->wait_ended(kMidiOutWorkerEndLimit)) {
        thread_.join();
        return;
    }
    // Destroying a std::thread that is still joinable would terminate the process.
    thread_.detach();
    core::print_diagnostic("[midi] the MIDI output worker did not end within " +
                           std::to_string(kMidiOutWorkerEndLimit.count()) + " ms; going on without it\n");
}

} // namespace daw::midi_system
