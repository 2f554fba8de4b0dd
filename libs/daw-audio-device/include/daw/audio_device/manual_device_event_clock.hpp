#pragma once
// A DeviceEventClock for tests: time stands still until the test moves it. A
// sleep, or a wait for a notification, ends only when the test has moved time
// past its end (a wait also when a notification arrives, seen within 1 ms of
// real time; both on interrupt). Thread-safe; the test thread drives, the
// subscriber's thread waits. Every sleep and wait counts as one "sleep" below.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "daw/audio_device/device_event_clock.hpp"

namespace daw::audio_device {

class ManualDeviceEventClock final : public DeviceEventClock {
public:
    [[nodiscard]] Instant now() const override;
    void sleep_for(std::chrono::nanoseconds duration) override;
    [[nodiscard]] bool wait_for_notification(DeviceChangeChannel& channel, std::chrono::nanoseconds timeout) override;
    void interrupt() override;

    // Moves time on by `step`, ending the sleeps it passes.
    void advance(std::chrono::nanoseconds step);
    // Ends `count` sleeps one after another, each by moving time to its end,
    // then returns once the sleeping thread sleeps again (so everything it did
    // in between is done). False when no sleep began within `patience` of
    // real time.
    [[nodiscard]] bool finish_sleeps(int count, std::chrono::milliseconds patience = std::chrono::seconds(10));
    // Waits until the thread sleeps and returns the number of that sleep; none
    // after `patience`. Take it before waking the thread by other means (a
    // notification), then `await_sleep_after` it.
    [[nodiscard]] std::optional<std::size_t> current_sleep(std::chrono::milliseconds patience = std::chrono::seconds(10));
    // Returns once a sleep numbered above `sleep` has begun: the thread has
    // handled whatever ended that one. False after `patience`.
    [[nodiscard]] bool await_sleep_after(std::size_t sleep, std::chrono::milliseconds patience = std::chrono::seconds(10));

private:
    // Waits until `until`, or until `stop_early` (checked every millisecond of
    // real time) holds; true when it did.
    template <typename StopEarly>
    bool sleep_until(Instant until, StopEarly stop_early);
    [[nodiscard]] bool wait_for_sleeper(std::unique_lock<std::mutex>& lock, std::size_t after,
                                        std::chrono::milliseconds patience);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Instant now_{};
    std::size_t sleeps_begun_ = 0;
    std::optional<Instant> sleeping_until_; // the end of the sleep in progress
    bool interrupted_ = false;
};

} // namespace daw::audio_device
