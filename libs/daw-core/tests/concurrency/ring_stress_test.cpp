/*
 * Runs one producer thread against one consumer, the test thread, over small rings, so that either
 * side can find the ring full or empty. The data is a counting sequence: the consumer works out
 * what must come next and shares nothing with the producer but the ring. Verdicts gather in local
 * flags and counters and are checked after the producer has been joined.
 */
#include "daw/core/float_ring.hpp"
#include "daw/core/spsc_ring.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// A payload that tears visibly: every word must equal the sequence number.
struct Payload {
    std::array<std::uint64_t, 8> words{};
    explicit Payload(std::uint64_t seq = 0) { words.fill(seq); }
};

TEST(RingStress, SpscRingDeliversEveryItemOnceInOrderAcrossThreads) {
    constexpr std::uint64_t kCount = 200'000;
    daw::core::SpscRing<Payload> ring(64);
    std::thread producer([&] {
        // i moves on only after a successful push, so a full ring means the same item is tried
        // again. Counting from 1 keeps every item distinct from a default Payload, which holds 0.
        for (std::uint64_t i = 1; i <= kCount;) {
            Payload p(i);
            if (ring.try_push(p)) ++i; else std::this_thread::yield();
        }
    });
    std::uint64_t expected = 1;
    bool torn = false;
    while (expected <= kCount) {
        if (auto p = ring.try_pop()) {
            // Catches a torn copy and also a lost, repeated or reordered item, since each leaves a
            // word that differs from expected.
            for (auto w : p->words) torn |= (w != expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_FALSE(torn);
    EXPECT_TRUE(ring.empty());
}

// Batches pushed unpublished and published at once: whenever the consumer
// sees the first item of a batch, the rest of it is there too.
TEST(RingStress, SpscRingHandsAPublishedBatchOverWhole) {
    constexpr std::uint64_t kBatches = 20'000;
    constexpr std::uint64_t kBatch = 5;
    daw::core::SpscRing<Payload> ring(16);
    std::thread producer([&] {
        for (std::uint64_t b = 0; b < kBatches; ++b) {
            while (ring.capacity() - ring.producer_size() < kBatch) std::this_thread::yield();
            for (std::uint64_t i = 0; i < kBatch; ++i) {
                Payload p(b * kBatch + i + 1);
                if (!ring.try_push_unpublished(p)) ADD_FAILURE() << "room was counted";
            }
            ring.publish();
        }
    });
    std::uint64_t expected = 1;
    bool torn = false;
    bool partial = false;
    while (expected <= kBatches * kBatch) {
        auto p = ring.try_pop();
        // With expected at 11, 10 % 5 is 0 and the ring may be empty between batches; at 13, 12 %
        // 5 is 2, so items 11 and 12 came without the rest of their batch.
        if (!p) {
            // Between batches only: within one the next item is already there.
            partial |= (expected - 1) % kBatch != 0;
            std::this_thread::yield();
            continue;
        }
        for (auto w : p->words) torn |= (w != expected);
        ++expected;
    }
    producer.join();
    EXPECT_FALSE(torn);
    EXPECT_FALSE(partial) << "the consumer saw part of a batch";
}

TEST(RingStress, FloatRingCarriesACountingSignalWithoutLossOrReordering) {
    constexpr std::uint32_t kSamples = 1'000'000;
    daw::core::FloatRing ring(1000);
    std::thread producer([&] {
        std::vector<float> chunk(97);
        std::uint32_t next = 0;
        while (next < kSamples) {
            std::size_t n = std::min<std::size_t>(chunk.size(), kSamples - next);
            // Wrapping at 65536 keeps the samples whole numbers that a float holds exactly, so the
            // consumer can compare them with !=.
            for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<float>((next + i) % 65536);
            std::size_t written = ring.write(std::span(chunk).first(n));
            // A write may take only part of the chunk; next moves by what was taken and the rest
            // is generated again from there.
            next += static_cast<std::uint32_t>(written);
            if (written == 0) std::this_thread::yield();
        }
    });
    std::vector<float> out(61);
    std::uint32_t seen = 0;
    std::uint32_t mismatches = 0;
    while (seen < kSamples) {
        std::size_t n = ring.read(out);
        for (std::size_t i = 0; i < n; ++i) mismatches += out[i] != static_cast<float>((seen + i) % 65536);
        seen += static_cast<std::uint32_t>(n);
        if (n == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(mismatches, 0u);
}

} // namespace
