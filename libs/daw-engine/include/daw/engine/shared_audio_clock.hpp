#pragma once
// The engine's shared transport record: sample position, schedule position,
// sample rate and the transport state byte. The audio thread writes it when it
// applies transport commands, advances both positions in playing blocks and
// moves the position back to the loop start at each loop wrap; control threads
// read it and may store a position (a jump). Lock-free atomics, no allocation.
//
// The schedule position is what the MIDI and automation sent ahead of the
// audio thread are addressed at: the position of the last jump plus every
// frame played since, so it runs on through loop wraps where the position
// goes back. Without a wrap since the last jump the two are equal.

#include <atomic>
#include <cstdint>

namespace daw::engine {

enum class ClockState : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2, Loading = 3 };

class SharedAudioClock {
public:
    explicit SharedAudioClock(std::uint32_t sample_rate = 48'000) noexcept : sample_rate_(sample_rate) {}

    [[nodiscard]] std::uint64_t position() const noexcept { return position_.load(std::memory_order_acquire); }
    [[nodiscard]] std::uint64_t schedule_position() const noexcept {
        return schedule_position_.load(std::memory_order_acquire);
    }
    // A jump: both positions move to `position`.
    void set_position(std::uint64_t position) noexcept {
        position_.store(position, std::memory_order_release);
        schedule_position_.store(position, std::memory_order_release);
    }
    void advance(std::uint64_t frames) noexcept {
        position_.fetch_add(frames, std::memory_order_acq_rel);
        schedule_position_.fetch_add(frames, std::memory_order_acq_rel);
    }
    // Audio thread, after a block that wrapped at the loop end: the position
    // read at the block's start, `from`, becomes `position` and the schedule
    // position advances by the block's `frames`. A jump a control thread stored
    // meanwhile wins; nothing changes then.
    void advance_wrapped(std::uint64_t from, std::uint64_t position, std::uint64_t frames) noexcept {
        if (!position_.compare_exchange_strong(from, position, std::memory_order_acq_rel)) return;
        schedule_position_.fetch_add(frames, std::memory_order_acq_rel);
    }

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
    std::atomic<std::uint64_t> schedule_position_{0};
    std::atomic<std::uint64_t> sample_rate_;
    std::atomic<std::uint8_t> state_{0};
};

} // namespace daw::engine
