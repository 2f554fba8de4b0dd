/*
 * Delivers named events to bounded subscriptions. `emit` builds one shared event and pushes it to
 * each live subscriber, whose ring drops its oldest entry when full, so a slow reader never blocks
 * an emitter. The hub holds weak references and forgets subscriptions that have been released. The
 * hub's mutex guards the list, and each subscription's own mutex guards its ring and prefixes.
 */
#include "korvanel/shell/event_hub.hpp"

#include <algorithm>

namespace korvanel::shell {

std::optional<std::string> check_event_name(std::string_view name) {
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    };
    if (!name.empty() && std::all_of(name.begin(), name.end(), allowed)) return std::nullopt;
    return "invalid event name `" + std::string(name) +
           "`: it must be non-empty and hold only letters, digits, '-', '/', ':' and '_'";
}

bool matches_prefix(std::string_view name, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [name](const std::string& prefix) { return name.starts_with(prefix); });
}

// A capacity of zero is raised to one, which keeps the modulo arithmetic on the ring valid.
EventSubscription::EventSubscription(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), ring_(capacity_) {}

void EventSubscription::set_prefixes(std::vector<std::string> prefixes) {
    std::lock_guard lock(mutex_);
    prefixes_ = std::move(prefixes);
}

bool EventSubscription::wants(std::string_view name) const {
    std::lock_guard lock(mutex_);
    // No prefix list wants every event, whereas an empty list wants none.
    return !prefixes_ || matches_prefix(name, *prefixes_);
}

bool EventSubscription::push(const std::shared_ptr<const Event>& event) {
    bool wake = false;
    bool was_empty = false;
    std::shared_ptr<const Event> overwritten; // freed outside the lock
    {
        std::lock_guard lock(mutex_);
        if (prefixes_ && !matches_prefix(event->name, *prefixes_)) return false;
        // Makes room by dropping the oldest: with capacity 3, head 1 and count 3, slot 1 is
        // emptied, head becomes 2 and count 2, and the new event goes into slot (2 + 2) % 3 = 1.
        if (count_ == capacity_) {
            overwritten = std::move(ring_[head_]);
            head_ = (head_ + 1) % capacity_;
            --count_;
            ++dropped_;
        }
        // Taken after the drop, so with capacity 1 every push finds the ring empty and calls the
        // callback.
        was_empty = count_ == 0;
        ring_[(head_ + count_) % capacity_] = event;
        ++count_;
        wake = reader_waiting_;
    }
    if (wake) ready_.notify_one();
    // Called without the subscription's lock, but `emit` still holds the hub's shared lock, so the
    // callback must not subscribe.
    if (was_empty && ready_callback_) ready_callback_();
    return true;
}

std::optional<Event> EventSubscription::try_next() {
    std::shared_ptr<const Event> event;
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) return std::nullopt;
        event = std::move(ring_[head_]);
        head_ = (head_ + 1) % capacity_;
        --count_;
    }
    // Returns a copy, because other subscribers may share the same event.
    return *event;
}

std::optional<Event> EventSubscription::next(std::chrono::nanoseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        // Set under the mutex that `push` reads it under, so an event arriving before the wait is
        // seen by the predicate and a later one sends the notification.
        reader_waiting_ = true;
        ready_.wait_for(lock, timeout, [&] { return count_ > 0; });
        reader_waiting_ = false;
    }
    // The lock is taken anew, so this can still return nothing if another reader took the event
    // first.
    return try_next();
}

std::uint64_t EventSubscription::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::expected<std::size_t, std::string> EventHub::emit(std::string_view name, std::string_view payload_json) {
    if (auto refused = check_event_name(name)) return std::unexpected(std::move(*refused));
    std::shared_ptr<const Event> event;
    std::size_t taken = 0;
    bool expired = false;
    {
        // A shared lock lets several threads emit at once; only changes to the list need it
        // exclusively.
        std::shared_lock lock(mutex_);
        for (const auto& weak : subscribers_) {
            auto subscriber = weak.lock();
            if (!subscriber) {
                expired = true;
                continue;
            }
            // Built at the first live subscriber, so emitting with none costs no copy of the
            // payload.
            if (!event) event = std::make_shared<const Event>(Event{std::string(name), std::string(payload_json)});
            if (subscriber->push(event)) ++taken;
        }
    }
    if (expired) {
        std::unique_lock lock(mutex_, std::try_to_lock); // pruning is never worth a wait
        if (lock.owns_lock()) {
            std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
        }
    }
    return taken;
}

std::size_t EventHub::listeners(std::string_view name) {
    std::shared_lock lock(mutex_);
    return static_cast<std::size_t>(std::count_if(subscribers_.begin(), subscribers_.end(), [name](const auto& weak) {
        const auto subscriber = weak.lock();
        return subscriber && subscriber->wants(name);
    }));
}

std::shared_ptr<EventSubscription> EventHub::subscribe(std::size_t capacity,
                                                       std::optional<std::vector<std::string>> prefixes,
                                                       std::function<void()> ready) {
    auto subscription = std::make_shared<EventSubscription>(capacity);
    if (prefixes) subscription->set_prefixes(std::move(*prefixes));
    // Set before the subscription joins the list, because `push` reads the callback without a
    // lock.
    subscription->ready_callback_ = std::move(ready);
    std::unique_lock lock(mutex_);
    std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
    subscribers_.push_back(subscription);
    return subscription;
}

} // namespace korvanel::shell
