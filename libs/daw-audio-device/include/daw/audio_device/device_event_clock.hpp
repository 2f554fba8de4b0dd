#pragma once
// The time base of the device-change subscriber: the instant its dedupe window
// is measured by, the sleeps of its polling loop and the timed waits of its
// bridge loop for a notification. Injected so tests drive time themselves
// (ManualDeviceEventClock). One clock serves one subscriber: interrupt() is
// final. now() any thread; the waits on the subscriber's thread.

#include <chrono>
#include <memory>

namespace daw::audio_device {

class DeviceChangeChannel;

class DeviceEventClock {
public:
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~DeviceEventClock() = default;
    [[nodiscard]] virtual Instant now() const = 0;
    // Sleeps `duration` of this clock's time; returns early after interrupt(),
    // and at once from then on.
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
    // Takes one notification from `channel`, waiting at most `timeout` of this
    // clock's time; false on a timeout or after interrupt().
    [[nodiscard]] virtual bool wait_for_notification(DeviceChangeChannel& channel,
                                                     std::chrono::nanoseconds timeout) = 0;
    virtual void interrupt() = 0;
};

// The steady system clock.
[[nodiscard]] std::shared_ptr<DeviceEventClock> make_steady_device_event_clock();

} // namespace daw::audio_device
