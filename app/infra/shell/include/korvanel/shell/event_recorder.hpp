#pragma once
// A subscriber that keeps every event it has taken, for tests and tools:
// `wait_for` takes events until one with the name (and, if given, a payload
// the predicate accepts) arrives or the time is up. One reading thread.

#include "korvanel/shell/event_hub.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace korvanel::shell {

class EventRecorder {
public:
    explicit EventRecorder(EventHub& hub, std::size_t capacity = EventHub::kDefaultCapacity)
        : subscription_(hub.subscribe(capacity)) {}

    using PayloadPredicate = std::function<bool(std::string_view payload_json)>;

    // The first matching event not returned before, or nothing after `timeout`.
    std::optional<Event> wait_for(std::string_view name, const PayloadPredicate& accept,
                                  std::chrono::nanoseconds timeout);
    std::optional<Event> wait_for(std::string_view name, std::chrono::nanoseconds timeout) {
        return wait_for(name, nullptr, timeout);
    }

    // Takes what has arrived so far, then answers every event taken.
    const std::vector<Event>& events();
    [[nodiscard]] std::size_t count(std::string_view name);
    [[nodiscard]] std::uint64_t dropped() const { return subscription_->dropped(); }

private:
    void take_arrived();

    std::shared_ptr<EventSubscription> subscription_;
    std::vector<Event> events_;
    std::vector<bool> returned_; // per event: already answered by `wait_for`
};

} // namespace korvanel::shell
