/*
 * Provides the two clocks that time the device-event threads. The steady one blocks in real time.
 * The manual one keeps its own time, which moves only through advance or finish_sleeps, and shares
 * one mutex and condition variable between the sleeping thread and the test driving it. In both,
 * an interrupt is permanent: once set, it cuts short later sleeps too.
 */
#include "daw/audio_device/device_event_clock.hpp"

#include <condition_variable>
#include <mutex>

#include "daw/audio_device/device_change_channel.hpp"
#include "daw/audio_device/manual_device_event_clock.hpp"

namespace daw::audio_device {

namespace {

class SteadyDeviceEventClock final : public DeviceEventClock {
public:
    [[nodiscard]] Instant now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override {
        std::unique_lock lock(mutex_);
        // The predicate covers an interrupt that came before the wait began, and it keeps spurious
        // wake-ups from ending the sleep.
        cv_.wait_for(lock, duration, [&] { return interrupted_; });
    }
    // A stop reaches a waiting bridge loop as a notification of its own.
    [[nodiscard]] bool wait_for_notification(DeviceChangeChannel& channel, std::chrono::nanoseconds timeout) override {
        return channel.take_for(timeout);
    }
    void interrupt() override {
        {
            std::lock_guard lock(mutex_);
            interrupted_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool interrupted_ = false;
};

} // namespace

std::shared_ptr<DeviceEventClock> make_steady_device_event_clock() {
    return std::make_shared<SteadyDeviceEventClock>();
}

DeviceEventClock::Instant ManualDeviceEventClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

// Shared by sleeps and notification waits. It publishes the sleep's number and end under the lock,
// so the test can wait for the sleep and then move time to exactly that end.
template <typename StopEarly>
bool ManualDeviceEventClock::sleep_until(Instant until, StopEarly stop_early) {
    std::unique_lock lock(mutex_);
    ++sleeps_begun_;
    sleeping_until_ = until;
    cv_.notify_all();
    bool stopped_early = false;
    for (;;) {
        // Checked before time and interruption, so a notification that is already there wins over
        // a timeout that is due as well.
        if (stop_early()) {
            stopped_early = true;
            break;
        }
        if (interrupted_ || now_ >= until) break;
        // A post to the channel does not signal this condition variable, hence the short real-time
        // wait between checks.
        cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
    sleeping_until_.reset();
    cv_.notify_all();
    return stopped_early;
}

void ManualDeviceEventClock::sleep_for(std::chrono::nanoseconds duration) {
    // now() takes the mutex itself, so the end is worked out before sleep_until locks it.
    const Instant until = now() + std::chrono::duration_cast<Instant::duration>(duration);
    sleep_until(until, [] { return false; });
}

bool ManualDeviceEventClock::wait_for_notification(DeviceChangeChannel& channel, std::chrono::nanoseconds timeout) {
    const Instant until = now() + std::chrono::duration_cast<Instant::duration>(timeout);
    return sleep_until(until, [&] { return channel.try_take(); });
}

void ManualDeviceEventClock::interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    cv_.notify_all();
}

void ManualDeviceEventClock::advance(std::chrono::nanoseconds step) {
    {
        std::lock_guard lock(mutex_);
        now_ += std::chrono::duration_cast<Instant::duration>(step);
    }
    cv_.notify_all();
}

bool ManualDeviceEventClock::wait_for_sleeper(std::unique_lock<std::mutex>& lock, std::size_t after,
                                              std::chrono::milliseconds patience) {
    // The number is needed besides the end time: a sleep whose end has been reached stays
    // published until its thread wakes and clears it.
    return cv_.wait_for(lock, patience, [&] { return sleeps_begun_ > after && sleeping_until_.has_value(); });
}

std::optional<std::size_t> ManualDeviceEventClock::current_sleep(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, patience, [&] { return sleeping_until_.has_value(); })) return std::nullopt;
    return sleeps_begun_;
}

bool ManualDeviceEventClock::await_sleep_after(std::size_t sleep, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return wait_for_sleeper(lock, sleep, patience);
}

bool ManualDeviceEventClock::finish_sleeps(int count, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    // The sleep in progress (or the next one) is the first to end.
    std::size_t begun = sleeping_until_ ? sleeps_begun_ - 1 : sleeps_begun_;
    // If sleep 5 is in progress, begun starts at 4 and the first wait succeeds at once. Time jumps
    // to the end of sleep 5, and the next wait needs sleep 6. The waits release the lock, which
    // lets the sleeper run.
    for (int i = 0; i < count; ++i) {
        if (!wait_for_sleeper(lock, begun, patience)) return false;
        begun = sleeps_begun_;
        now_ = *sleeping_until_;
        cv_.notify_all();
    }
    return wait_for_sleeper(lock, begun, patience);
}

} // namespace daw::audio_device
