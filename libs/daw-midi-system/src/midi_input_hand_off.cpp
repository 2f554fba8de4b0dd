#include "daw/midi_system/midi_input_hand_off.hpp"

#include <algorithm>

namespace daw::midi_system {

bool MidiInputHandOff::push_realtime(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.empty()) return false;
    if (bytes.size() > kMaxMessageBytes) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Message message;
    std::copy(bytes.begin(), bytes.end(), message.bytes.begin());
    message.size = static_cast<std::uint8_t>(bytes.size());
    if (!ring_.try_push(message)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Both sides change the flag with read-modify-writes, which are ordered:
    // either the consumer's comes later and sees this message, or this one
    // comes later and finds the consumer asleep, and wakes it.
    if (sleeping_.exchange(false, std::memory_order_acq_rel)) woken_.release();
    return true;
}

void MidiInputHandOff::sleep_until_pushed() noexcept {
    (void)sleeping_.exchange(true, std::memory_order_acq_rel);
    if (!ring_.empty() || stopping_.load(std::memory_order_acquire)) {
        // A waker that cleared the flag first has released (or is about to):
        // take that release, so the semaphore never holds more than one.
        if (!sleeping_.exchange(false, std::memory_order_acq_rel)) woken_.acquire();
        return;
    }
    woken_.acquire();
}

void MidiInputHandOff::stop() noexcept {
    stopping_.store(true, std::memory_order_release);
    if (sleeping_.exchange(false, std::memory_order_acq_rel)) woken_.release();
}

} // namespace daw::midi_system
