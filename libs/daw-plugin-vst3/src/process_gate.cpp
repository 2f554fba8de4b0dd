/*
 * Closes the gate by swapping Open for Closed, retrying with short sleeps until the deadline
 * passes.
 */
#include "daw/plugin_vst3/process_gate.hpp"

#include <thread>

namespace daw::plugin_vst3 {

bool ProcessGate::close(std::chrono::nanoseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Set anew in each round, because a failed exchange overwrites it.
        State open = State::Open;
        if (state_.compare_exchange_weak(open, State::Closed, std::memory_order_acquire, std::memory_order_relaxed)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

} // namespace daw::plugin_vst3
