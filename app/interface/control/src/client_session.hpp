#pragma once
// One connection of the control channel (see control_server.hpp): the reader
// thread parses request lines and hands calls on, the writer thread sends the
// outgoing lines, the event pump (started by the first subscription) moves the
// application's matching events into the bounded event queue. Internal.

#include "korvanel/control/control_server.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvanel::control {

// Past this many bytes of answers waiting to be written, the reader takes no
// further request until the client has read some.
inline constexpr std::size_t kMaxQueuedAnswerBytes = std::size_t{64} * 1024 * 1024;

// The lines waiting to be written. Answers are never dropped, but bounded:
// while `answer_capacity` answers are owed or queued (or their bytes pass
// kMaxQueuedAnswerBytes) the reader waits. Events are bounded too, the oldest
// dropped first and counted. Reply sinks on any thread.
class Outbox {
public:
    Outbox(std::size_t event_capacity, std::size_t answer_capacity)
        : event_capacity_(event_capacity), answer_capacity_(answer_capacity) {}

    // Reader: waits until another answer fits; false once the outbox is aborted.
    [[nodiscard]] bool wait_for_room();
    // A call was handed on: its answer is owed under `id` (JSON text).
    [[nodiscard]] std::uint64_t expect_answer(std::string id);
    void push_owed_answer(std::uint64_t ticket, std::string line);
    void push_answer(std::string line);
    void push_event(std::string line);
    void add_dropped(std::uint64_t count);
    // No further events: those queued are dropped.
    void end_events();
    // Every answer still owed is answered now with the error `text`; an answer
    // that comes later is dropped.
    void refuse_owed(std::string_view text);
    // No more requests will come: the writer ends once every owed answer is out.
    void finish_requests();
    // Ends the writer now.
    void abort();
    // The next line to write, or nothing when the writer should end.
    [[nodiscard]] std::optional<std::string> next();

private:
    void queue_answer(std::string line); // mutex held
    [[nodiscard]] bool has_room() const; // mutex held

    const std::size_t event_capacity_;
    const std::size_t answer_capacity_;
    std::mutex mutex_;
    std::condition_variable ready_; // the writer waits for lines
    std::condition_variable room_;  // the reader waits for room
    std::deque<std::string> answers_;
    std::size_t answer_bytes_ = 0;
    std::deque<std::string> events_;
    std::uint64_t dropped_ = 0;
    std::map<std::uint64_t, std::string> owed_; // ticket -> the call's id
    std::uint64_t next_ticket_ = 0;
    bool events_ended_ = false;
    bool requests_done_ = false;
    bool aborted_ = false;
};

// Owned by the accept thread, which joins it before it goes.
class ClientSession {
public:
    ClientSession(shell::AppHandle app, int fd, const ControlServer::Settings& settings);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Starts the reader (which starts the writer); false when no thread could start.
    bool start();
    // The server stops: no further bytes are taken from the client (its sends
    // fail from now on); the requests it had already sent are refused unrun,
    // the calls under way still answer, and the session finishes once all is out.
    void begin_drain();
    // The drain took too long: every answer still owed is refused now.
    void refuse_owed();
    // Closes the connection at once; the threads end soon after.
    void abort();
    void join();
    [[nodiscard]] bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }

private:
    void read_requests();
    void write_lines();
    void pump_events(std::shared_ptr<shell::EventSubscription> subscription);
    void handle_line(std::string_view line);
    void subscribe(std::vector<std::string> prefixes);

    shell::AppHandle app_;
    const int fd_;
    const ControlServer::Settings& settings_;
    const std::shared_ptr<Outbox> outbox_;
    std::shared_ptr<shell::EventSubscription> subscription_; // reader thread only
    std::atomic<bool> draining_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::thread reader_;
    std::thread writer_;
    std::thread pump_; // reader thread only
};

} // namespace korvanel::control
