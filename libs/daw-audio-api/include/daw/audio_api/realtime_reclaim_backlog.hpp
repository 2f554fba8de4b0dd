#pragma once
// Hands objects retired on the audio thread to a control thread without ever
// freeing them on the audio thread: a stack with capacity reserved up front, in
// front of the producer end of an `SpscRing` that the control thread drains.
// Audio thread only (the backlog and the ring's producer side); never allocates,
// never frees; when ring and backlog are both full the caller keeps the item, or
// `retire_or_abandon` leaks it and counts it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "daw/core/spsc_ring.hpp"

namespace daw::audio_api {

template <typename T>
class RealtimeReclaimBacklog {
public:
    // Reserves room for `capacity` items (control thread).
    explicit RealtimeReclaimBacklog(std::size_t capacity) { items_.reserve(capacity); }
    RealtimeReclaimBacklog(const RealtimeReclaimBacklog&) = delete;
    RealtimeReclaimBacklog& operator=(const RealtimeReclaimBacklog&) = delete;

    // Moves up to `max_count` items into the ring, newest first; stops at the
    // first item the ring refuses, which stays on top of the backlog.
    void flush_into(core::SpscRing<T>& ring, std::size_t max_count) noexcept {
        const std::size_t count = std::min(max_count, items_.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (!ring.try_push(items_.back())) return;
            items_.pop_back(); // destroys a moved-from item, which owns nothing
        }
    }

    // Flushes the whole backlog, then pushes `item` into the ring, or onto the
    // backlog while more than `reserve` places are free there. Returns no value
    // on success, or hands the item back; the caller must keep it alive.
    [[nodiscard]] std::optional<T> try_transfer_with_reserve(core::SpscRing<T>& ring, T item,
                                                             std::size_t reserve) noexcept {
        flush_into(ring, items_.size());
        if (ring.try_push(item)) return std::nullopt;
        if (free_places() > reserve) {
            items_.push_back(std::move(item)); // within the reserved capacity: no allocation
            return std::nullopt;
        }
        return std::optional<T>(std::move(item));
    }

    // `try_transfer_with_reserve`, and when the item is handed back it is leaked
    // (never destroyed, so nothing it owns is freed here) and counted. Returns
    // whether the item reached the ring or the backlog.
    bool retire_or_abandon(core::SpscRing<T>& ring, T item, std::size_t reserve) noexcept {
        std::optional<T> refused = try_transfer_with_reserve(ring, std::move(item), reserve);
        if (!refused) return true;
        abandon(std::move(*refused));
        return false;
    }

    [[nodiscard]] std::size_t size() const noexcept { return items_.size(); }
    [[nodiscard]] std::size_t capacity() const noexcept { return items_.capacity(); }
    [[nodiscard]] std::size_t free_places() const noexcept { return items_.capacity() - items_.size(); }
    // Items leaked by `retire_or_abandon`, saturating. Readable from any thread.
    [[nodiscard]] std::uint64_t abandoned_count() const noexcept {
        return abandoned_.load(std::memory_order_relaxed);
    }

private:
    static void leak(T&& item) noexcept {
        // A union member is never destroyed implicitly: the item's resources stay allocated.
        union Leaked {
            T value;
            explicit Leaked(T&& v) noexcept : value(std::move(v)) {}
            ~Leaked() {}
        };
        [[maybe_unused]] Leaked leaked(std::move(item));
    }

    void abandon(T&& item) noexcept {
        leak(std::move(item));
        const std::uint64_t count = abandoned_.load(std::memory_order_relaxed);
        if (count != std::numeric_limits<std::uint64_t>::max()) {
            abandoned_.store(count + 1, std::memory_order_relaxed); // single writer: the audio thread
        }
    }

    std::vector<T> items_;
    std::atomic<std::uint64_t> abandoned_{0};
};

} // namespace daw::audio_api
