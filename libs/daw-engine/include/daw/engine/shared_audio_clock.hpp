#pragma once
// The engine's shared transport record: sample position, sample rate and the
// transport state byte. The audio thread writes it when it applies transport
// commands and advances the position in playing blocks; control threads read
// it and may store a position. Lock-free atomics, no allocation.

#include <atomic>
#include <cstdint>

namespace daw::engine {

enum class ClockState : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2, Loading = 3 };

class SharedAudioClock {
public:
    explicit SharedAudioClock(std::uint32_t sample_rate = 48'000) noexcept : sample_rate_(sample_rate) {}

    [[nodiscard]] std::uint64_t position() const noexcept { return position_.load(std::memory_order_acquire); }
    void set_position(std::uint64_t position) noexcept { position_.store(position, std::memory_order_release); }
    void advance(std::uint64_t frames) noexcept { position_.fetch_add(frames, std::memory_order_acq_rel); }

    // The rate lives in a 64-bit word; only its low 32 bits are meaningful.
    [[nodiscard]] std::uint32_t sample_rate() const noexcept {
        return static_cast<std::uint32_t>(sample_rate_.load(std::memory_order_acquire));
    }
    void set_sample_rate(std::uint32_t rate) noexcept { sample_rate_.store(rate, std::memory_order_release); }

    // Values above 3 read as stopped.
    [[nodiscard]] ClockState state() const noexcept {
        const std::uint8_t raw = state_.load(std::memory_order_acquire);
        return raw > 3 ? ClockState::Stopped : static_cast<ClockState>(raw);
    }
    void set_state(ClockState state) noexcept { state_.store(static_cast<std::uint8_t>(state), std::memory_order_release); }
    void set_raw_state(std::uint8_t raw) noexcept { state_.store(raw, std::memory_order_release); }

private:
    std::atomic<std::uint64_t> position_{0};
    std::atomic<std::uint64_t> sample_rate_;
    std::atomic<std::uint8_t> state_{0};
};

} // namespace daw::engine
