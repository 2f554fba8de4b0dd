#pragma once
// The playback requests an ARA plug-in makes of its host (start, stop, locate,
// cycle range, cycle on or off) on their way to the transport. `submit_raw` is
// called from any plug-in thread, the audio thread included: it takes no lock,
// never allocates and never waits for the consumer (a full queue gives up its
// oldest request, counted). The bridge's coordinator alone owns a
// `PlaybackMailboxDrainer`, which hands what was asked, in the order it was
// asked, to the transport request sink; a failing sink is counted, not fatal.

#include "daw/core/mpmc_ring.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace daw::plugin_api {
class PluginTransportRequestSink;
}

namespace daw::plugin_vst3 {

// The request kinds as the shim's callback passes them.
enum class AraPlaybackRequestKind : std::uint8_t {
    StartPlayback = 0,
    StopPlayback = 1,
    SetPlaybackPosition = 2, // first value: seconds
    SetCycleRange = 3,       // first value: start seconds, second: duration seconds
    EnableCycle = 4,         // first value: 1.0 on, 0.0 off
};

struct PlaybackMailboxEntry {
    std::uint8_t kind = 0;
    bool enable = false; // kind 4: the first value is not 0.0
    double first = 0.0;
    double second = 0.0;
    std::uint64_t sequence = 0; // order of the plug-in's calls across all queues
};

inline constexpr std::size_t kPlaybackQueueCapacity = 64;
// Up to 65 from each first-in-first-out queue (a held-back entry and 64
// taken) and one each from the position and cycle range queues.
inline constexpr std::size_t kPlaybackDrainBatchCapacity = 2 * (kPlaybackQueueCapacity + 1) + 2;

class PlaybackMailbox {
public:
    using Queue = core::MpmcRing<PlaybackMailboxEntry, kPlaybackQueueCapacity>;

    // Four empty queues of 64 entries, every counter at zero.
    PlaybackMailbox() noexcept = default;
    PlaybackMailbox(const PlaybackMailbox&) = delete;
    PlaybackMailbox& operator=(const PlaybackMailbox&) = delete;

    // Any thread. A kind outside 0..4 is ignored without using a sequence number.
    void submit_raw(std::int32_t kind, double first, double second) noexcept;

    [[nodiscard]] std::uint64_t next_sequence() const noexcept { return load(next_sequence_); }
    // Entries pushed out of the full transport or stop queue.
    [[nodiscard]] std::uint64_t displaced_transport_requests() const noexcept {
        return load(displaced_transport_requests_);
    }
    // Entries pushed out of the full queue or collapsed by a drain.
    [[nodiscard]] std::uint64_t superseded_positions() const noexcept { return load(superseded_positions_); }
    [[nodiscard]] std::uint64_t superseded_cycle_ranges() const noexcept { return load(superseded_cycle_ranges_); }
    [[nodiscard]] std::uint64_t delivered_requests() const noexcept { return load(delivered_requests_); }
    [[nodiscard]] std::uint64_t failed_requests() const noexcept { return load(failed_requests_); }

private:
    friend class PlaybackMailboxDrainer;

    static std::uint64_t load(const std::atomic<std::uint64_t>& counter) noexcept {
        return counter.load(std::memory_order_relaxed);
    }

    Queue transport_queue_;   // kinds 0 and 4
    Queue stop_queue_;        // kind 1
    Queue position_queue_;    // kind 2
    Queue cycle_range_queue_; // kind 3
    // Producers of different queues count on different cache lines.
    alignas(core::kCacheLine) std::atomic<std::uint64_t> next_sequence_{0};
    alignas(core::kCacheLine) std::atomic<std::uint64_t> displaced_transport_requests_{0};
    alignas(core::kCacheLine) std::atomic<std::uint64_t> superseded_positions_{0};
    alignas(core::kCacheLine) std::atomic<std::uint64_t> superseded_cycle_ranges_{0};
    alignas(core::kCacheLine) std::atomic<std::uint64_t> delivered_requests_{0}; // the drainer's
    std::atomic<std::uint64_t> failed_requests_{0};
};

// The coordinator's side: one per mailbox, never shared. Its batch is
// reserved once, so a drain allocates nothing of its own.
class PlaybackMailboxDrainer {
public:
    PlaybackMailboxDrainer();

    // Hands every request made before the drain started (sequence below the
    // value of `next_sequence` then) to `sink`, sorted by sequence: the
    // transport and stop queues in full, only the newest position and cycle
    // range. A later request waits in its queue's held-back slot for the next
    // drain. Returns how many requests were handed over, failed ones included.
    std::size_t drain_with_after_edge(PlaybackMailbox& mailbox, plugin_api::PluginTransportRequestSink& sink);
    // The same drain with the edge given: requests whose sequence is not
    // below `cutoff` wait for a later drain.
    std::size_t drain_before(PlaybackMailbox& mailbox, plugin_api::PluginTransportRequestSink& sink,
                             std::uint64_t cutoff);

private:
    std::vector<PlaybackMailboxEntry> batch_;
    std::optional<PlaybackMailboxEntry> held_transport_;
    std::optional<PlaybackMailboxEntry> held_stop_;
    std::optional<PlaybackMailboxEntry> held_position_;
    std::optional<PlaybackMailboxEntry> held_cycle_range_;
};

} // namespace daw::plugin_vst3
