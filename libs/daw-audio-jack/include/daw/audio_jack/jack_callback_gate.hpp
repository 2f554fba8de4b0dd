#pragma once
// The argument of libjack's callbacks (and of callbacks that the MIDI
// library runs on JACK's threads) when a close can be left behind.

#include <atomic>

namespace daw::audio_jack {

// What libjack's callbacks reach their owner through: a client left behind
// past the close time limit may still call back after its owner is gone, so
// the gate outlives the owner and, once shut, turns the callbacks away.
// Passing is two atomic steps: real-time safe.
class JackCallbackGate {
public:
    class Pass {
    public:
        explicit Pass(void* gate) noexcept : gate_(*static_cast<JackCallbackGate*>(gate)) { gate_.inside_.fetch_add(1); }
        ~Pass() { gate_.inside_.fetch_sub(1); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        // Null once the gate is shut.
        template <typename Owner>
        [[nodiscard]] Owner* owner() const noexcept {
            return static_cast<Owner*>(gate_.owner_.load());
        }

    private:
        JackCallbackGate& gate_;
    };

    void open_for(void* owner) noexcept { owner_.store(owner); }
    // Turns later callbacks away and waits for those inside to leave.
    void shut() noexcept;

private:
    std::atomic<void*> owner_{nullptr};
    std::atomic<int> inside_{0};
};

} // namespace daw::audio_jack
