#pragma once
// Delivery of named events with JSON payloads to every subscriber. `emit` may
// be called from any thread and never blocks: it only appends to each
// subscriber's bounded queue, dropping that queue's oldest event when it is
// full and counting the drop, and never waits for the loop thread or for a
// reader. A name is non-empty and made of ASCII letters, digits, '-', '/',
// ':' and '_'; any other name is refused with a text. Payloads are JSON texts
// made by the caller and are not parsed here.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::shell {

struct Event {
    std::string name;
    std::string payload; // JSON text
};

// A refusal text, or nothing when `name` may be emitted.
[[nodiscard]] std::optional<std::string> check_event_name(std::string_view name);

// One subscriber's queue. The hub pushes; one reader (any thread) takes.
class EventSubscription {
public:
    explicit EventSubscription(std::size_t capacity);

    [[nodiscard]] std::optional<Event> try_next();
    // Waits at most `timeout` for the next event.
    [[nodiscard]] std::optional<Event> next(std::chrono::nanoseconds timeout);
    // Events dropped because this queue was full.
    [[nodiscard]] std::uint64_t dropped() const;
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

private:
    friend class EventHub;
    void push(const std::shared_ptr<const Event>& event);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::shared_ptr<const Event>> ring_; // `capacity_` slots
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::uint64_t dropped_ = 0;
    bool reader_waiting_ = false;
};

class EventHub {
public:
    static constexpr std::size_t kDefaultCapacity = 1024;

    std::expected<void, std::string> emit(std::string_view name, std::string_view payload_json);

    // A new subscriber; it stops receiving when the last reference is dropped.
    [[nodiscard]] std::shared_ptr<EventSubscription> subscribe(std::size_t capacity = kDefaultCapacity);

private:
    std::shared_mutex mutex_;
    std::vector<std::weak_ptr<EventSubscription>> subscribers_;
};

} // namespace korvanel::shell
