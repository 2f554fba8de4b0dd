/*
 * Drives one shared ring with eight producers and two consumers and checks that no item is lost,
 * doubled, torn or out of order. Each consumer notes what it popped in its own Seen, so the
 * tallies need no lock, and the main thread adds them up once all threads are joined. A shared
 * counter tells the consumers when to stop.
 */
#include "daw/core/mpmc_ring.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// A payload that tears visibly: `check` must match the other two fields.
struct StressItem {
    std::uint32_t producer = 0;
    std::uint32_t index = 0;
    std::uint64_t check = 0;
};
std::uint64_t stress_check(std::uint32_t producer, std::uint32_t index) {
    // Multiplying by an odd number is one-to-one modulo 2^64, so two different producer and index
    // pairs never share a check value.
    return (std::uint64_t{producer} << 32 | index) * 0x9E3779B97F4A7C15ull;
}

TEST(MpmcRingStress, EightProducersAndTwoConsumersSeeEveryItemOnceInEachProducersOrder) {
    constexpr std::uint32_t kProducers = 8;
    constexpr std::uint32_t kPerProducer = 1'000'000;
    constexpr std::uint32_t kConsumers = 2;
    daw::core::MpmcRing<StressItem, 64> ring;

    std::vector<std::thread> producers;
    for (std::uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&ring, p] {
            for (std::uint32_t i = 0; i < kPerProducer;) {
                // The index advances only after a successful push, so a full ring delays an item
                // but never skips it.
                if (ring.try_push(StressItem{p, i, stress_check(p, i)})) ++i; else std::this_thread::yield();
            }
        });
    }

    struct Seen {
        std::vector<std::uint8_t> count = std::vector<std::uint8_t>(std::size_t{kProducers} * kPerProducer, 0);
        // Starts at -1 so that index 0 counts as in order.
        std::vector<std::int64_t> last_index = std::vector<std::int64_t>(kProducers, -1);
        std::uint64_t torn = 0;
        // Gaps are expected, since the other consumer takes items in between; only an index that
        // is not above the last one seen is counted.
        std::uint64_t out_of_order = 0;
    };
    std::vector<Seen> seen(kConsumers);
    std::atomic<std::uint64_t> taken{0};
    constexpr std::uint64_t kTotal = std::uint64_t{kProducers} * kPerProducer;
    std::vector<std::thread> consumers;
    for (std::uint32_t c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&, c] {
            Seen& mine = seen[c];
            StressItem item;
            while (taken.load(std::memory_order_relaxed) < kTotal) {
                if (!ring.try_pop(item)) {
                    std::this_thread::yield();
                    continue;
                }
                // Counted before the item is examined, so a torn one still brings the loop closer
                // to its end.
                taken.fetch_add(1, std::memory_order_relaxed);
                // The range tests also protect the indexing below, which a torn producer or index
                // could send outside the vectors.
                if (item.producer >= kProducers || item.index >= kPerProducer ||
                    item.check != stress_check(item.producer, item.index)) {
                    ++mine.torn;
                    continue;
                }
                // One consumer's pops of one producer's items come in push order.
                if (std::int64_t{item.index} <= mine.last_index[item.producer]) ++mine.out_of_order;
                mine.last_index[item.producer] = item.index;
                ++mine.count[std::size_t{item.producer} * kPerProducer + item.index];
            }
        });
    }
    for (auto& t : producers) t.join();
    // Joining makes the consumers' writes visible here, so their tallies can be read without
    // atomics.
    for (auto& t : consumers) t.join();

    std::uint64_t missing_or_twice = 0;
    for (std::size_t i = 0; i < kTotal; ++i) {
        unsigned total = 0;
        // Summed over both consumers, because a doubled item could have gone once to each.
        for (const Seen& s : seen) total += s.count[i];
        missing_or_twice += total != 1;
    }
    for (const Seen& s : seen) {
        EXPECT_EQ(s.torn, 0u);
        EXPECT_EQ(s.out_of_order, 0u);
    }
    EXPECT_EQ(missing_or_twice, 0u);
    EXPECT_EQ(ring.size(), 0u);
}

} // namespace
