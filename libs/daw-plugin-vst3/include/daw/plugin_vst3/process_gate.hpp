#pragma once
// Keeps the audio thread's calls into a plug-in apart from a restart on the
// main thread: the audio thread enters without waiting or is turned away (and
// renders silence); the main thread closes the gate once no call is inside,
// waiting a bounded time, and opens it again after the restart.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace daw::plugin_vst3 {

class ProcessGate {
public:
    // Audio thread: true when the call may go on; `leave` after it.
    [[nodiscard]] bool try_enter() noexcept {
        State open = State::Open;
        return state_.compare_exchange_strong(open, State::Inside, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void leave() noexcept { state_.store(State::Open, std::memory_order_release); }

    // Main thread: false when a call stayed inside for all of `wait`.
    [[nodiscard]] bool close(std::chrono::nanoseconds wait);
    void open() noexcept { state_.store(State::Open, std::memory_order_release); }

private:
    enum class State : std::uint8_t { Open, Inside, Closed };
    std::atomic<State> state_{State::Open};
};

// One audio-thread pass through the gate, left when it ends.
class ProcessGatePass {
public:
    explicit ProcessGatePass(ProcessGate& gate) noexcept : gate_(gate), entered_(gate.try_enter()) {}
    ProcessGatePass(const ProcessGatePass&) = delete;
    ProcessGatePass& operator=(const ProcessGatePass&) = delete;
    ~ProcessGatePass() {
        if (entered_) gate_.leave();
    }
    [[nodiscard]] explicit operator bool() const noexcept { return entered_; }

private:
    ProcessGate& gate_;
    bool entered_;
};

} // namespace daw::plugin_vst3
