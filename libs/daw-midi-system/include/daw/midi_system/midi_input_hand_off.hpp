#pragma once
// The hand-off between the system's MIDI thread (which may be the JACK process
// thread) and an input connection's forwarder thread: a preallocated ring of
// kCapacity fixed slots of at most kMaxMessageBytes each. The producer side
// copies, never allocates, locks or blocks, and counts what it drops (longer
// messages, a full ring). It makes a system call only to wake a forwarder that
// went to sleep: a forwarder that had messages keeps polling for a while
// (`run_forwarder`), so a steady stream costs the producer no system call.
// One producer thread and one consumer thread.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <semaphore>
#include <span>
#include <thread>

#include "daw/core/spsc_ring.hpp"

namespace daw::midi_system {

class MidiInputHandOff {
public:
    static constexpr std::size_t kCapacity = 1024;
    // Every channel voice and system common message fits; longer system
    // exclusive messages are dropped.
    static constexpr std::size_t kMaxMessageBytes = 16;
    // How often a forwarder that had messages looks again, and for how long.
    static constexpr std::chrono::milliseconds kPollInterval{1};
    static constexpr int kPollsBeforeSleeping = 20;

    struct Message {
        std::array<std::uint8_t, kMaxMessageBytes> bytes{};
        std::uint8_t size = 0;
        [[nodiscard]] std::span<const std::uint8_t> view() const noexcept { return {bytes.data(), size}; }
    };

    MidiInputHandOff() : ring_(kCapacity) {}

    // Producer: copies the message, waking a sleeping consumer; false when it
    // was dropped (and counted), or empty (ignored).
    bool push_realtime(std::span<const std::uint8_t> bytes) noexcept;

    // Consumer: the oldest message, or none.
    [[nodiscard]] std::optional<Message> pop() noexcept { return ring_.try_pop(); }
    // Consumer: sleeps until a message is pushed or `stop` is called; returns
    // at once when a message is already waiting.
    void sleep_until_pushed() noexcept;

    // Consumer: calls `forward(message)` for every message, in order, until
    // `stop`; messages still in the ring then are dropped.
    template <typename Forward>
    void run_forwarder(Forward&& forward);
    // Any thread: ends `run_forwarder` within one poll interval.
    void stop() noexcept;

    // Any thread; approximate while the other side runs.
    [[nodiscard]] bool empty() const noexcept { return ring_.empty(); }
    [[nodiscard]] std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    core::SpscRing<Message> ring_;
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> stopping_{false};
    // Released only by whoever clears `sleeping_`, so it holds one release at most.
    std::binary_semaphore woken_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

template <typename Forward>
void MidiInputHandOff::run_forwarder(Forward&& forward) {
    int idle_polls = 0;
    while (!stopping_.load(std::memory_order_acquire)) {
        bool any = false;
        while (std::optional<Message> message = pop()) {
            any = true;
            forward(*message);
        }
        if (any) idle_polls = 0;
        if (idle_polls < kPollsBeforeSleeping) {
            ++idle_polls;
            std::this_thread::sleep_for(kPollInterval);
        } else {
            sleep_until_pushed();
        }
    }
}

} // namespace daw::midi_system
