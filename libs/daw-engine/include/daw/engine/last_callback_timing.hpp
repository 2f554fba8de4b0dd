#pragma once
// What the last device callback reported: its callback and playback times (0
// when the device gave none) and the transport position at the start of that
// block. The audio thread overwrites it on every callback; any thread reads
// it. Relaxed atomics: the three values are each current, not one snapshot.

#include <atomic>
#include <cstdint>

#include "daw/audio_device/audio_backend.hpp"

namespace daw::engine {

class LastCallbackTiming {
public:
    struct Values {
        std::uint64_t callback_time = 0;
        std::uint64_t playback_time = 0;
        std::uint64_t position = 0;
        friend bool operator==(const Values&, const Values&) = default;
    };

    // Audio thread.
    void store(const audio_device::CallbackTiming& timing, std::uint64_t position) noexcept {
        callback_time_.store(timing.callback_time.value_or(0), std::memory_order_relaxed);
        playback_time_.store(timing.playback_time.value_or(0), std::memory_order_relaxed);
        position_.store(position, std::memory_order_relaxed);
    }

    [[nodiscard]] Values load() const noexcept {
        return {callback_time_.load(std::memory_order_relaxed), playback_time_.load(std::memory_order_relaxed),
                position_.load(std::memory_order_relaxed)};
    }

private:
    std::atomic<std::uint64_t> callback_time_{0};
    std::atomic<std::uint64_t> playback_time_{0};
    std::atomic<std::uint64_t> position_{0};
};

} // namespace daw::engine
