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
    ready_.release();
    return true;
}

} // namespace daw::midi_system
