#pragma once
// What the last device callback reported: its callback and playback times (0
// when the device gave none) and the transport position at the start of that
// block. The audio thread overwrites it on every callback; any thread reads
// it. Relaxed atomics: the three values are each current, not one snapshot.
// Apart from them it keeps, as one snapshot (a sequence lock the audio thread
// never waits on), the device frame time and timeline position of the last
// block rendered while the transport played, which maps device frame times of
// other streams onto the timeline.

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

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

    struct PlayingBlock {
        std::uint64_t frame_time = 0; // the device's frame time of the block's first frame
        std::uint64_t position = 0;   // the timeline sample rendered at that frame
        friend bool operator==(const PlayingBlock&, const PlayingBlock&) = default;
    };

    // Audio thread, for a block rendered while playing whose device told its frame time.
    void store_playing_block(std::uint64_t frame_time, std::uint64_t position) noexcept {
        const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed);
        // Release stores keep the odd count ahead of the values (no fence, which
        // ThreadSanitizer cannot follow).
        block_frame_time_.store(frame_time, std::memory_order_release);
        block_position_.store(position, std::memory_order_release);
        sequence_.store(sequence + 2, std::memory_order_release);
    }

    // Any thread: the last such block; none before the first.
    [[nodiscard]] std::optional<PlayingBlock> playing_block() const noexcept {
        for (;;) {
            const std::uint64_t before = sequence_.load(std::memory_order_acquire);
            if (before == 0) return std::nullopt;
            if (before % 2 == 1) {
                std::this_thread::yield();
                continue;
            }
            // Acquire loads keep the second count read after the values.
            const PlayingBlock block{block_frame_time_.load(std::memory_order_acquire),
                                     block_position_.load(std::memory_order_acquire)};
            if (sequence_.load(std::memory_order_relaxed) == before) return block;
        }
    }

    [[nodiscard]] Values load() const noexcept {
        return {callback_time_.load(std::memory_order_relaxed), playback_time_.load(std::memory_order_relaxed),
                position_.load(std::memory_order_relaxed)};
    }

private:
    std::atomic<std::uint64_t> callback_time_{0};
    std::atomic<std::uint64_t> playback_time_{0};
    std::atomic<std::uint64_t> position_{0};
    std::atomic<std::uint64_t> sequence_{0}; // odd while the audio thread writes the block
    std::atomic<std::uint64_t> block_frame_time_{0};
    std::atomic<std::uint64_t> block_position_{0};
};

} // namespace daw::engine
