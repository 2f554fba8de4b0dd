#pragma once
// Delivery of named events with JSON payloads to every subscriber that wants
// them (all events, or those whose names begin with one of its prefixes).
// `emit` may be called from any thread and never blocks: it only appends to
// each such subscriber's bounded queue, dropping that queue's oldest event when
// it is full and counting the drop, and never waits for the loop thread or for
// a reader; it answers how many subscribers took the event. A name is
// non-empty and made of ASCII letters, digits, '-', '/', ':' and '_'; any
// other name is refused with a text. Payloads are JSON texts made by the
// caller and are not parsed here.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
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

// Whether `name` begins with one of `prefixes` (the empty prefix matches all).
[[nodiscard]] bool matches_prefix(std::string_view name, const std::vector<std::string>& prefixes);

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
    // From now on only events whose names begin with one of `prefixes` are
    // queued (none for an empty list); until the first call, every event is.
    void set_prefixes(std::vector<std::string> prefixes);

private:
    friend class EventHub;
    // Whether the event was wanted and queued.
    bool push(const std::shared_ptr<const Event>& event);
    [[nodiscard]] bool wants(std::string_view name) const;

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::shared_ptr<const Event>> ring_; // `capacity_` slots
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::uint64_t dropped_ = 0;
    bool reader_waiting_ = false;
    std::optional<std::vector<std::string>> prefixes_; // none: every event
    std::function<void()> ready_callback_; // set before the hub shares the queue
};

class EventHub {
public:
    static constexpr std::size_t kDefaultCapacity = 1024;

    // The number of subscribers that took the event (0 is not a failure).
    std::expected<std::size_t, std::string> emit(std::string_view name, std::string_view payload_json);
    // How many subscribers an event of this name would reach now.
    [[nodiscard]] std::size_t listeners(std::string_view name);

    // A new subscriber, of every event or (with `prefixes`) of those whose names
    // begin with one of them; it stops receiving when the last reference is dropped.
    // `ready`, when given, is called on the emitting thread, outside the
    // queue's lock, whenever an event lands in the empty queue: a reader on a
    // loop wakes from it instead of waiting in `next`. It must not block.
    [[nodiscard]] std::shared_ptr<EventSubscription> subscribe(
        std::size_t capacity = kDefaultCapacity, std::optional<std::vector<std::string>> prefixes = std::nullopt,
        std::function<void()> ready = {});

private:
    std::shared_mutex mutex_;
    std::vector<std::weak_ptr<EventSubscription>> subscribers_;
};

} // namespace korvanel::shell
