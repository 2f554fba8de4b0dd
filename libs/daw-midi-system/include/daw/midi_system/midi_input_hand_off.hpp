#pragma once
// The hand-off between the system's MIDI thread (which may be the JACK process
// thread) and an input connection's forwarder thread: a preallocated ring of
// kCapacity fixed slots of at most kMaxMessageBytes each. The producer side
// copies, never allocates, locks or waits, and counts what it drops (longer
// messages, a full ring). One producer thread and one consumer thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <semaphore>
#include <span>

#include "daw/core/spsc_ring.hpp"

namespace daw::midi_system {

class MidiInputHandOff {
public:
    static constexpr std::size_t kCapacity = 1024;
    // Every channel voice and system common message fits; longer system
    // exclusive messages are dropped.
    static constexpr std::size_t kMaxMessageBytes = 16;

    struct Message {
        std::array<std::uint8_t, kMaxMessageBytes> bytes{};
        std::uint8_t size = 0;
        [[nodiscard]] std::span<const std::uint8_t> view() const noexcept { return {bytes.data(), size}; }
    };

    MidiInputHandOff() : ring_(kCapacity) {}

    // Producer: copies the message and wakes the consumer; false when it was
    // dropped (and counted), or empty (ignored).
    bool push_realtime(std::span<const std::uint8_t> bytes) noexcept;

    // Consumer: blocks until a message was pushed or `wake` was called.
    void wait() noexcept { ready_.acquire(); }
    // Consumer: the oldest message, or none.
    [[nodiscard]] std::optional<Message> pop() noexcept { return ring_.try_pop(); }
    // Any thread: ends one `wait` without a message.
    void wake() noexcept { ready_.release(); }

    [[nodiscard]] std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    core::SpscRing<Message> ring_;
    // One release per pushed message (and per wake); never near the maximum,
    // since the consumer takes one per message it pops and the ring is bounded.
    std::counting_semaphore<(1 << 30)> ready_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace daw::midi_system
