/*
 * Checks on one thread what the parameter store and the gesture queue accept, what a refused call
 * leaves behind, and that set and push do not allocate. The store tests call set and read the
 * result back through get_or_zero and epoch. The queue test fills the queue to its limit, drains
 * it and pushes again.
 */
#include "daw/plugin_api/param_gesture_queue.hpp"
#include "daw/plugin_api/plugin_param_store.hpp"

#include <daw/testing/allocation_trap.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace daw::plugin_api;

TEST(PluginParamStore, SetsInRangeAdvanceTheEpochOnceEachAndNothingElseDoes) {
    PluginParamStore store(3);
    DAW_EXPECT_NO_ALLOCATION({
        EXPECT_TRUE(store.set(1, 0.25f));
        EXPECT_TRUE(store.set(1, 0.25f)); // the same value still counts
        EXPECT_FALSE(store.set(3, 0.5f));
        EXPECT_FALSE(store.set(std::numeric_limits<std::size_t>::max(), 0.5f));
        // Stored as given: range checks are the caller's.
        EXPECT_TRUE(store.set(2, -7.5f));
    });
    // Three of the five sets above were in range, so the refused indices 3 and max left the epoch
    // alone.
    EXPECT_EQ(store.epoch(), 3u);
    EXPECT_EQ(store.get_or_zero(0), 0.0f);
    EXPECT_EQ(store.get_or_zero(1), 0.25f);
    EXPECT_EQ(store.get_or_zero(2), -7.5f);
    EXPECT_EQ(store.get_or_zero(3), 0.0f);
    // NaN is unequal to itself, so the read-back needs isnan instead of EXPECT_EQ.
    EXPECT_TRUE(store.set(0, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_TRUE(std::isnan(store.get_or_zero(0)));
}

TEST(PluginParamStore, AnEmptyStoreRefusesEverySet) {
    PluginParamStore store(0);
    EXPECT_FALSE(store.set(0, 1.0f));
    EXPECT_EQ(store.get_or_zero(0), 0.0f);
    EXPECT_EQ(store.epoch(), 0u);
}

TEST(ParamGestureQueue, HoldsAtMost1024MarksInArrivalOrder) {
    ParamGestureQueue queue;
    EXPECT_TRUE(queue.drain().empty());
    for (std::uint32_t i = 0; i < 1024; ++i) {
        bool pushed = false;
        DAW_EXPECT_NO_ALLOCATION(pushed = queue.push(i, i % 2 ? ParamGesture::End : ParamGesture::Begin));
        ASSERT_TRUE(pushed) << i;
    }
    // The 1025th mark is refused and displaces nothing: the drain below still yields ids 0 to
    // 1023.
    EXPECT_FALSE(queue.push(9999, ParamGesture::Begin));

    const auto marks = queue.drain();
    ASSERT_EQ(marks.size(), 1024u);
    for (std::uint32_t i = 0; i < 1024; ++i) {
        EXPECT_EQ(marks[i], (ParamGestureEvent{i, i % 2 ? ParamGesture::End : ParamGesture::Begin}));
    }
    EXPECT_TRUE(queue.drain().empty());
    // The reserved room survives a drain.
    bool pushed = false;
    DAW_EXPECT_NO_ALLOCATION(pushed = queue.push(5, ParamGesture::Begin));
    EXPECT_TRUE(pushed);
}

} // namespace
