#pragma once
// Collapses bursts of device-change events into at most one callback per
// interval, without losing the last change: an event inside the window is
// remembered and answered once the window has ended (`flush_trailing`), so a
// change that follows a callback within the window is still reported. Called
// from the subscriber's one thread; the callback runs with the emitter's lock
// held and must not call back into it.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "daw/audio_device/device_event_clock.hpp"

namespace daw::audio_device {

class DedupeEmitter {
public:
    DedupeEmitter(std::function<void()> callback, std::chrono::nanoseconds interval,
                  std::shared_ptr<const DeviceEventClock> clock);

    // Calls the callback now when no earlier call lies within the interval (a
    // zero interval always calls); otherwise remembers one trailing call.
    void emit();
    // Makes the remembered call once the interval since the last call has
    // passed. Returns how long until it is due, or none when nothing waits.
    std::optional<std::chrono::nanoseconds> flush_trailing();

private:
    std::function<void()> callback_;
    std::chrono::nanoseconds interval_;
    std::shared_ptr<const DeviceEventClock> clock_;
    std::mutex mutex_;
    std::optional<DeviceEventClock::Instant> last_emission_;
    bool trailing_ = false;
};

} // namespace daw::audio_device
