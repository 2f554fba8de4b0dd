/*
 * Checks two ring buffers from a single thread: SpscRing, which moves whole items, and FloatRing,
 * which copies runs of samples. For SpscRing the tests follow ownership, using unique_ptr and the
 * use count of a shared_ptr to see where an item lives. They also separate what the producer has
 * stored from what the consumer can see. FloatRing calls return how many samples were moved, which
 * may be fewer than asked for.
 */
#include "daw/core/float_ring.hpp"
#include "daw/core/spsc_ring.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <numeric>
#include <vector>

namespace {

using daw::core::FloatRing;
using daw::core::SpscRing;

TEST(SpscRing, KeepsOrderAndRefusesWhenFullWithoutTakingTheItem) {
    SpscRing<std::unique_ptr<int>> ring(3);
    for (int i = 0; i < 3; ++i) {
        auto item = std::make_unique<int>(i);
        ASSERT_TRUE(ring.try_push(item));
        // A successful push moves from the caller's variable and leaves it null.
        EXPECT_EQ(item, nullptr);
    }
    auto refused = std::make_unique<int>(99);
    EXPECT_FALSE(ring.try_push(refused));
    // A refused push must leave the item with the caller, who can then try again or dispose of it.
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(*refused, 99);
    EXPECT_EQ(ring.size(), 3u);

    for (int i = 0; i < 3; ++i) {
        auto popped = ring.try_pop();
        ASSERT_TRUE(popped.has_value());
        EXPECT_EQ(**popped, i);
    }
    EXPECT_FALSE(ring.try_pop().has_value());
    EXPECT_TRUE(ring.empty());
}

TEST(SpscRing, WrapsAroundManyTimes) {
    SpscRing<int> ring(4);
    int next_in = 0, next_out = 0;
    // Each round fills the ring to 4 and pops 3, leaving one behind. The first round pushes 4
    // items and the later ones 3, so the positions shift against the end of the storage.
    for (int round = 0; round < 100; ++round) {
        while (ring.try_push(next_in)) ++next_in;
        for (int k = 0; k < 3; ++k) {
            auto v = ring.try_pop();
            ASSERT_TRUE(v);
            EXPECT_EQ(*v, next_out++);
        }
    }
    while (auto v = ring.try_pop()) EXPECT_EQ(*v, next_out++);
    EXPECT_EQ(next_in, next_out);
}

TEST(SpscRing, UnpublishedItemsAppearTogetherOnPublish) {
    SpscRing<int> ring(3);
    int item = 1;
    ASSERT_TRUE(ring.try_push(item));
    for (int next : {2, 3}) ASSERT_TRUE(ring.try_push_unpublished(next));
    // The producer's count includes the unpublished items: one published and two waiting.
    EXPECT_EQ(ring.producer_size(), 3u);
    int refused = 4;
    EXPECT_FALSE(ring.try_push_unpublished(refused)) << "unpublished items take their room";
    ASSERT_EQ(ring.try_pop(), 1);
    EXPECT_FALSE(ring.try_pop().has_value()) << "nothing of the batch before it is published";
    // The pop freed one place, but both waiting items still take up room.
    EXPECT_EQ(ring.producer_size(), 2u);
    ring.publish();
    EXPECT_EQ(ring.try_pop(), 2);
    EXPECT_EQ(ring.try_pop(), 3);
    EXPECT_FALSE(ring.try_pop().has_value());

    // A plain push publishes what waited before it; a ring destroyed with
    // unpublished items destroys them too.
    auto counter = std::make_shared<int>(0);
    {
        SpscRing<std::shared_ptr<int>> shared(4);
        auto held = std::shared_ptr<int>(counter);
        ASSERT_TRUE(shared.try_push_unpublished(held));
        ASSERT_TRUE(shared.try_push(std::shared_ptr<int>(counter)));
        // Both items are now visible, though only the second went through the plain push.
        EXPECT_EQ(shared.size(), 2u);
        auto unpublished = std::shared_ptr<int>(counter);
        ASSERT_TRUE(shared.try_push_unpublished(unpublished));
        // The count is counter itself plus three items in the ring; held and unpublished were
        // moved from and own nothing.
        EXPECT_EQ(counter.use_count(), 4);
    }
    EXPECT_EQ(counter.use_count(), 1);
}

TEST(SpscRing, DestroysItemsLeftInside) {
    auto counter = std::make_shared<int>(0);
    {
        SpscRing<std::shared_ptr<int>> ring(4);
        ring.try_push(std::shared_ptr<int>(counter));
        ring.try_push(std::shared_ptr<int>(counter));
        EXPECT_EQ(counter.use_count(), 3);
    }
    // Only counter is left, so the ring's destructor released both items that were never popped.
    EXPECT_EQ(counter.use_count(), 1);
}

TEST(FloatRing, PartialWritesReadsAndSkipsAcrossTheWrap) {
    FloatRing ring(5);
    std::array<float, 8> in{};
    std::iota(in.begin(), in.end(), 1.0f);
    EXPECT_EQ(ring.write(in), 5u); // only what fits
    EXPECT_EQ(ring.writable(), 0u);

    std::array<float, 3> out{};
    EXPECT_EQ(ring.read(out), 3u);
    EXPECT_EQ(out, (std::array<float, 3>{1, 2, 3}));

    // After the read the ring holds 4 and 5 with room for three, so 6, 7 and 8 fit exactly and run
    // past the end of the storage.
    EXPECT_EQ(ring.write(std::span(in).subspan(5)), 3u); // wraps
    EXPECT_EQ(ring.readable(), 5u);
    EXPECT_EQ(ring.skip(1), 1u);

    std::array<float, 8> rest{};
    EXPECT_EQ(ring.read(rest), 4u);
    // skip(1) dropped the 4, so reading goes on at 5.
    EXPECT_EQ(std::vector<float>(rest.begin(), rest.begin() + 4), (std::vector<float>{5, 6, 7, 8}));
    EXPECT_EQ(ring.read(rest), 0u);
    EXPECT_EQ(ring.skip(10), 0u);
}

TEST(FloatRing, EmptySpansMoveNothing) {
    FloatRing ring(4);
    EXPECT_EQ(ring.write(std::span<const float>{}), 0u);
    EXPECT_EQ(ring.read(std::span<float>{}), 0u);
    EXPECT_EQ(ring.readable(), 0u);
}

} // namespace
