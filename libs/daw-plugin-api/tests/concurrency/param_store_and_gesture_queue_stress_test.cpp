#include "daw/plugin_api/param_gesture_queue.hpp"
#include "daw/plugin_api/plugin_param_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace daw::plugin_api;

// Threads are std::jthread so a failed assertion still joins them.
constexpr std::size_t kParams = 16;

// Set number s (from 1) writes round (s - 1) / kParams + 1 into index (s - 1) % kParams.
// A reader that saw epoch e must find at every index at least the value of the
// last set numbered e or below that wrote it: values published before the epoch
// advanced are visible once the advance is.
TEST(PluginParamStoreStress, AnObservedEpochPublishesEveryValueWrittenBeforeIt) {
    constexpr std::uint32_t kRounds = 20000;
    PluginParamStore store(kParams);
    std::atomic<bool> done{false};

    std::jthread writer([&] {
        for (std::uint32_t round = 1; round <= kRounds; ++round) {
            for (std::size_t i = 0; i < kParams; ++i) store.set(i, static_cast<float>(round));
        }
        done.store(true, std::memory_order_release);
    });

    std::size_t checks = 0;
    std::uint32_t last_epoch = 0;
    while (!done.load(std::memory_order_acquire) || checks == 0) {
        const std::uint32_t e = store.epoch();
        ASSERT_GE(e, last_epoch);
        last_epoch = e;
        for (std::size_t i = 0; i < kParams; ++i) {
            const std::uint32_t sets_at_i = e >= i + 1 ? (e - i - 1) / kParams + 1 : 0;
            const float value = store.get_or_zero(i);
            ASSERT_GE(value, static_cast<float>(sets_at_i)) << "index " << i << " at epoch " << e;
            ASSERT_LE(value, static_cast<float>(kRounds));
            ASSERT_EQ(value, static_cast<float>(static_cast<std::uint32_t>(value))) << "torn value";
        }
        ++checks;
    }
    writer.join();
    EXPECT_EQ(store.epoch(), kRounds * kParams);
}

TEST(PluginParamStoreStress, ConcurrentWritersLoseNoEpochStep) {
    constexpr std::uint32_t kSetsEach = 100000;
    PluginParamStore store(kParams);
    auto write = [&](std::size_t first_index) {
        for (std::uint32_t k = 0; k < kSetsEach; ++k) store.set(first_index + k % 2, static_cast<float>(k));
    };
    std::jthread a(write, 0), b(write, 2), c(write, 0);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(store.epoch(), 3 * kSetsEach);
}

// The producer stands in for the plug-in's edit callbacks, the consumer for the
// parameter throttle: every mark arrives exactly once, in order, and whole
// (the gesture is derived from the id, so a torn mark shows).
TEST(ParamGestureQueueStress, DeliversEveryMarkOnceInOrder) {
    constexpr std::uint32_t kMarks = 200000;
    ParamGestureQueue queue;
    std::jthread producer([&](std::stop_token stop) {
        for (std::uint32_t id = 0; id < kMarks && !stop.stop_requested();) {
            if (queue.push(id, id % 2 ? ParamGesture::End : ParamGesture::Begin)) {
                ++id;
            } else {
                std::this_thread::yield();
            }
        }
    });

    std::uint32_t next = 0;
    while (next < kMarks) {
        for (const ParamGestureEvent& mark : queue.drain()) {
            ASSERT_EQ(mark.param_id, next);
            ASSERT_EQ(mark.gesture, next % 2 ? ParamGesture::End : ParamGesture::Begin);
            ++next;
        }
    }
    producer.join();
    EXPECT_TRUE(queue.drain().empty());
}

} // namespace
