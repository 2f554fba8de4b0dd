#pragma once
// Begin and end marks of user gestures in a plug-in's own editor, on their way
// to the user interface: a bounded list of 1024 marks behind one mutex, reserved
// up front so `push` never allocates. Written by the plug-in's edit callbacks,
// drained by the parameter throttle; never used on the audio thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace daw::plugin_api {

enum class ParamGesture : std::uint8_t {
    Begin = 0, // the user started to move the control
    End = 1,   // the user let go
};

struct ParamGestureEvent {
    std::uint32_t param_id = 0; // the format's parameter id, not the store index
    ParamGesture gesture = ParamGesture::Begin;
    friend bool operator==(const ParamGestureEvent&, const ParamGestureEvent&) = default;
};

class ParamGestureQueue {
public:
    static constexpr std::size_t kCapacity = 1024;

    ParamGestureQueue() { pending_.reserve(kCapacity); }
    ParamGestureQueue(const ParamGestureQueue&) = delete;
    ParamGestureQueue& operator=(const ParamGestureQueue&) = delete;

    // Appends the mark; false (and the mark dropped) when 1024 are pending.
    bool push(std::uint32_t param_id, ParamGesture gesture) {
        std::lock_guard lock(mutex_);
        if (pending_.size() >= kCapacity) return false;
        pending_.push_back({param_id, gesture});
        return true;
    }

    // Every pending mark in arrival order; the queue keeps its reserved room.
    // An empty queue gives an empty list without allocating.
    [[nodiscard]] std::vector<ParamGestureEvent> drain() {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return {};
        std::vector<ParamGestureEvent> taken(pending_.begin(), pending_.end());
        pending_.clear();
        return taken;
    }

private:
    std::mutex mutex_;
    std::vector<ParamGestureEvent> pending_;
};

} // namespace daw::plugin_api
