#pragma once
// One connection of the control channel (see control_server.hpp): the reader
// thread parses request lines and hands calls on, the writer thread sends the
// outgoing lines, the event pump (started by the first subscription) filters
// the application's events into the bounded event queue. Internal.

#include "korvanel/control/control_server.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::control {

// The lines waiting to be written. Answers are never dropped; events are
// bounded, the oldest dropped first and counted. Reply sinks on any thread.
class Outbox {
public:
    explicit Outbox(std::size_t event_capacity) : event_capacity_(event_capacity) {}

    void expect_answer();
    void push_answer(std::string line, bool was_expected);
    void push_event(std::string line);
    void add_dropped(std::uint64_t count);
    // No more requests will come: the writer ends once every expected answer is out.
    void finish_requests();
    // Ends the writer now.
    void abort();
    // The next line to write, or nothing when the writer should end.
    [[nodiscard]] std::optional<std::string> next();

private:
    const std::size_t event_capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> answers_;
    std::deque<std::string> events_;
    std::uint64_t dropped_ = 0;
    std::size_t awaited_ = 0;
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
    std::mutex prefixes_mutex_;
    std::vector<std::string> prefixes_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::thread reader_;
    std::thread writer_;
    std::thread pump_; // reader thread only
};

} // namespace korvanel::control
