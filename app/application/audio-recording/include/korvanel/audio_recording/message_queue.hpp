#pragma once
// An unbounded many-producer queue taken whole by one consumer: the capture
// threads' progress and the writer threads' finished files reach the engine
// worker through it. Any thread pushes; `take_all` never waits for data.

#include <mutex>
#include <utility>
#include <vector>

namespace korvanel::audio_recording {

template <typename T>
class MessageQueue {
public:
    void push(T message) {
        const std::scoped_lock lock(mutex_);
        messages_.push_back(std::move(message));
    }
    // Every waiting message, in arrival order.
    [[nodiscard]] std::vector<T> take_all() {
        const std::scoped_lock lock(mutex_);
        return std::exchange(messages_, {});
    }

private:
    std::mutex mutex_;
    std::vector<T> messages_;
};

} // namespace korvanel::audio_recording
