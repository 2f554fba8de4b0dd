/*
 * Checks where an object goes when it is handed over without being destroyed on the spot: into a
 * ring with room, else into a fixed-size backlog, else back to the caller or, with
 * retire_or_abandon, into a count of abandoned items. The backlog empties newest first, and a
 * transfer flushes it before placing the new item. Numbered items make that order visible after
 * draining.
 */
#include "daw/audio_api/realtime_reclaim_backlog.hpp"

#include <daw/testing/allocation_trap.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using daw::audio_api::RealtimeReclaimBacklog;
using daw::core::SpscRing;
using Item = std::unique_ptr<int>;

// Fills the ring until exactly `free_slots` places remain, with items numbered from 1000.
void leave_free_slots(SpscRing<Item>& ring, std::size_t free_slots) {
    // With capacity 6 and two free slots this pushes 1000 to 1003.
    int next = 1000;
    while (ring.size() + free_slots < ring.capacity()) ring.try_push(std::make_unique<int>(next++));
}

// Pushes items 0 .. count-1 onto the backlog while the ring is full.
void fill_backlog(RealtimeReclaimBacklog<Item>& backlog, int count) {
    // The one-slot ring stays full, so each item must go to the backlog, and reserve 0 opens all
    // of it. `count` must not exceed the backlog's capacity, or the assertion fails and leaves
    // this helper, though not the calling test.
    SpscRing<Item> full(1);
    full.try_push(std::make_unique<int>(-1));
    for (int i = 0; i < count; ++i) ASSERT_FALSE(backlog.try_transfer_with_reserve(full, std::make_unique<int>(i), 0));
}

std::vector<int> drain(SpscRing<Item>& ring) {
    std::vector<int> out;
    while (auto item = ring.try_pop()) out.push_back(**item);
    return out;
}

TEST(RealtimeReclaimBacklog, FlushMovesNewestFirstAndStopsAtAFullRing) {
    RealtimeReclaimBacklog<Item> backlog(8);
    fill_backlog(backlog, 5);
    SpscRing<Item> ring(6);
    leave_free_slots(ring, 2);

    // The limit of 10 exceeds both the five stored items and the two free slots, so the ring
    // decides: 4 and 3 move, 0 to 2 stay.
    DAW_EXPECT_NO_ALLOCATION(backlog.flush_into(ring, 10));

    EXPECT_EQ(backlog.size(), 3u);
    const std::vector<int> taken = drain(ring);
    ASSERT_EQ(taken.size(), 6u);
    EXPECT_EQ(taken[4], 4);
    EXPECT_EQ(taken[5], 3);
    // The oldest three wait for a later block, still newest first.
    DAW_EXPECT_NO_ALLOCATION(backlog.flush_into(ring, 10));
    EXPECT_EQ(drain(ring), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(backlog.size(), 0u);
}

TEST(RealtimeReclaimBacklog, FlushHonoursTheCountAndAnEmptyBacklogDoesNothing) {
    RealtimeReclaimBacklog<Item> backlog(4);
    SpscRing<Item> ring(4);
    DAW_EXPECT_NO_ALLOCATION(backlog.flush_into(ring, 4));
    EXPECT_TRUE(ring.empty());

    fill_backlog(backlog, 3);
    // Here the count decides: four slots are free, but just the newest item moves.
    DAW_EXPECT_NO_ALLOCATION(backlog.flush_into(ring, 1));
    EXPECT_EQ(drain(ring), (std::vector<int>{2}));
    EXPECT_EQ(backlog.size(), 2u);
}

TEST(RealtimeReclaimBacklog, TransferFlushesTheBacklogBeforeTheNewItem) {
    RealtimeReclaimBacklog<Item> backlog(4);
    fill_backlog(backlog, 2);
    SpscRing<Item> ring(4);
    auto item = std::make_unique<int>(7);
    // Empty means the item was taken; otherwise it holds the item, handed back intact.
    std::optional<Item> refused;
    DAW_EXPECT_NO_ALLOCATION(refused = backlog.try_transfer_with_reserve(ring, std::move(item), 0));
    EXPECT_FALSE(refused);
    EXPECT_EQ(drain(ring), (std::vector<int>{1, 0, 7}));
}

TEST(RealtimeReclaimBacklog, FullRingUsesTheBacklogOnlyBeyondTheReserve) {
    const struct {
        std::size_t reserve;
        bool kept;
    } cases[] = {{0, true}, {1, false}, {5, false}};
    // One backlog place is free, and it is used only if the free places exceed the reserve: 1 > 0
    // holds, 1 > 1 does not. A reserve above the whole capacity must refuse too.
    for (const auto& c : cases) {
        RealtimeReclaimBacklog<Item> backlog(4);
        fill_backlog(backlog, 3);
        SpscRing<Item> ring(2);
        leave_free_slots(ring, 0);

        auto item = std::make_unique<int>(42);
        std::optional<Item> refused;
        DAW_EXPECT_NO_ALLOCATION(refused = backlog.try_transfer_with_reserve(ring, std::move(item), c.reserve));
        EXPECT_EQ(!refused.has_value(), c.kept) << "reserve " << c.reserve;
        if (refused) {
            ASSERT_NE(*refused, nullptr);
            EXPECT_EQ(**refused, 42);
        }
        EXPECT_EQ(backlog.size(), c.kept ? 4u : 3u);
    }
}

// Counts how many live (not moved-from) objects were destroyed.
struct Tracked {
    int* destroyed;
    explicit Tracked(int* counter) : destroyed(counter) {}
    // Clearing the source makes each object count once, at its last holder.
    Tracked(Tracked&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
    Tracked& operator=(Tracked&&) = delete;
    ~Tracked() {
        if (destroyed != nullptr) ++*destroyed;
    }
};

TEST(RealtimeReclaimBacklog, AbandonsAndCountsWhatFitsNowhereWithoutDestroyingIt) {
    int destroyed = 0;
    {
        RealtimeReclaimBacklog<Tracked> backlog(1);
        SpscRing<Tracked> ring(1);
        bool first = false, second = false, third = false;
        DAW_EXPECT_NO_ALLOCATION({
            first = backlog.retire_or_abandon(ring, Tracked(&destroyed), 0);
            second = backlog.retire_or_abandon(ring, Tracked(&destroyed), 0);
            third = backlog.retire_or_abandon(ring, Tracked(&destroyed), 0);
        });
        EXPECT_TRUE(first);  // ring
        EXPECT_TRUE(second); // backlog
        EXPECT_FALSE(third);
        EXPECT_EQ(backlog.abandoned_count(), 1u);
        EXPECT_EQ(destroyed, 0);
    }
    // Ring and backlog release what they held; the abandoned item is never destroyed.
    EXPECT_EQ(destroyed, 2);
}

} // namespace
