#pragma once
// What the schedulers share: an item scheduled for a sample window (absolute
// sample, frame offset inside the window, payload), the bounded list it goes
// into, and the one operation a scheduler offers. Producers check fullness
// before every push and stop scheduling when the list is full; the owner
// chooses the limit and empties the list after consuming it. Control threads.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace daw::scheduler {

template <typename T>
struct ScheduledEvent {
    std::uint64_t sample = 0; // absolute sample the item belongs to
    std::uint32_t offset = 0; // frame offset inside the scheduled window
    T payload;
};

template <typename T>
class ScheduledEventBuffer {
public:
    explicit ScheduledEventBuffer(std::size_t limit) : limit_(limit) { items_.reserve(limit); }

    [[nodiscard]] bool is_full() const noexcept { return items_.size() >= limit_; }
    [[nodiscard]] std::size_t limit() const noexcept { return limit_; }
    // Callers check is_full() first; a push into a full buffer is refused.
    bool push(ScheduledEvent<T> item) {
        if (is_full()) return false;
        items_.push_back(std::move(item));
        return true;
    }
    [[nodiscard]] std::vector<ScheduledEvent<T>>& items() noexcept { return items_; }
    [[nodiscard]] const std::vector<ScheduledEvent<T>>& items() const noexcept { return items_; }
    void clear() noexcept { items_.clear(); }

private:
    std::size_t limit_;
    std::vector<ScheduledEvent<T>> items_;
};

// A window of samples: `start` inclusive, `end` exclusive.
struct SampleWindow {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

template <typename T>
class ScheduleInto {
public:
    virtual ~ScheduleInto() = default;
    // Appends the items of `window` to `buffer` until it is full.
    virtual void schedule_into(SampleWindow window, ScheduledEventBuffer<T>& buffer) = 0;
};

} // namespace daw::scheduler
