#pragma once
// Bounded lock-free single-producer single-consumer ring of move-only items.
// Exactly one thread pushes and exactly one thread pops; both sides are
// wait-free and never allocate after construction. A full ring refuses the
// push and leaves the item with the caller. The producer may push items
// unpublished and publish them later all at once: the consumer sees none of
// them before it sees all.

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "daw/core/fatal_invariant.hpp"

namespace daw::core {

inline constexpr std::size_t kCacheLine = 64;

template <typename T>
class SpscRing {
public:
    // Allocates room for `capacity` items (control thread).
    explicit SpscRing(std::size_t capacity)
        : capacity_(capacity), slots_(std::make_unique<Slot[]>(capacity + 1)) {
        if (capacity == 0) fatal_invariant("SpscRing capacity must be at least 1");
    }
    ~SpscRing() {
        publish();
        while (try_pop()) {
        }
    }
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Producer: moves `item` in and returns true, or returns false when full and
    // leaves `item` untouched.
    // Publishes what was pushed unpublished before it too.
    bool try_push(T& item) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (!try_push_unpublished(item)) return false;
        publish();
        return true;
    }
    bool try_push(T&& item) noexcept(std::is_nothrow_move_constructible_v<T>) { return try_push(item); }
    // Producer: like try_push, but the consumer sees the item only after publish().
    bool try_push_unpublished(T& item) noexcept(std::is_nothrow_move_constructible_v<T>) {
        const std::size_t head = write_head_;
        const std::size_t next = advance(head);
        if (next == tail_cache_) {
            tail_cache_ = tail_.load(std::memory_order_acquire);
            if (next == tail_cache_) return false;
        }
        ::new (slots_[head].storage) T(std::move(item));
        write_head_ = next;
        return true;
    }
    // Producer: makes every item pushed so far visible to the consumer.
    void publish() noexcept { head_.store(write_head_, std::memory_order_release); }

    // Consumer: the oldest item, or none when empty.
    std::optional<T> try_pop() noexcept(std::is_nothrow_move_constructible_v<T>) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_cache_) {
            head_cache_ = head_.load(std::memory_order_acquire);
            if (tail == head_cache_) return std::nullopt;
        }
        T* slot = std::launder(reinterpret_cast<T*>(slots_[tail].storage));
        std::optional<T> out(std::move(*slot));
        slot->~T();
        tail_.store(advance(tail), std::memory_order_release);
        return out;
    }

    // Approximate when the other side is active; exact when it is not.
    [[nodiscard]] std::size_t size() const noexcept {
        const std::size_t head = head_.load(std::memory_order_acquire);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        return head >= tail ? head - tail : head + capacity_ + 1 - tail;
    }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    // Producer: the items in the ring, the unpublished ones included; exact
    // but for what the consumer takes meanwhile.
    [[nodiscard]] std::size_t producer_size() const noexcept {
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        return write_head_ >= tail ? write_head_ - tail : write_head_ + capacity_ + 1 - tail;
    }
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

private:
    struct Slot {
        alignas(T) unsigned char storage[sizeof(T)];
    };

    [[nodiscard]] std::size_t advance(std::size_t index) const noexcept {
        return index == capacity_ ? 0 : index + 1;
    }

    const std::size_t capacity_;
    std::unique_ptr<Slot[]> slots_;
    alignas(kCacheLine) std::atomic<std::size_t> head_{0}; // written by the producer: what is published
    std::size_t write_head_ = 0;                           // producer's own: where the next item goes
    std::size_t tail_cache_ = 0;                           // producer's view of tail_
    alignas(kCacheLine) std::atomic<std::size_t> tail_{0}; // written by the consumer
    std::size_t head_cache_ = 0;                           // consumer's view of head_
};

} // namespace daw::core
