#include "korvanel/audio_engine/lifecycle_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace korvanel::audio_engine {
namespace {

// Polls `condition` for a generous while: true as soon as it holds.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::yield();
    }
    return false;
}

TEST(LifecycleLock, ReadersShareItAndAWriterExcludesThem) {
    LifecycleLock lock;
    {
        std::shared_lock first(lock);
        ASSERT_TRUE(lock.try_lock_shared());
        lock.unlock_shared();
        EXPECT_FALSE(lock.try_lock());
    }
    {
        std::unique_lock writer(lock);
        EXPECT_FALSE(lock.try_lock_shared());
        EXPECT_FALSE(lock.try_lock());
    }
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
}

TEST(LifecycleLock, ATryReadFailsWhileAWriterWaits) {
    LifecycleLock lock;
    lock.lock_shared(); // a reader in its work
    std::atomic<bool> writer_in{false};
    std::thread writer([&] {
        std::unique_lock held(lock);
        writer_in = true;
    });
    // Once the writer queues behind the reader, new readers are turned away.
    const bool refused = eventually([&] {
        if (!lock.try_lock_shared()) return true;
        lock.unlock_shared();
        return false;
    });
    EXPECT_TRUE(refused);
    EXPECT_FALSE(writer_in.load());
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(writer_in.load());
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
}

} // namespace
} // namespace korvanel::audio_engine
