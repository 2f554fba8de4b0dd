#pragma once
// Watches the audio host for added or removed devices and changed defaults,
// and calls one callback (no arguments) at most once per 200 ms, plus once at
// the end of a window in which a change was held back. Uses the back end's
// native device-change source on the thread "device-event-bridge"; without
// one, says so on standard error and polls the device lists every 2 s on
// "device-event-subscriber-polling". The callback runs on that thread.
// start and shutdown: any control thread; shutdown also runs on destruction.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "daw/audio_device/audio_backend.hpp"
#include "daw/audio_device/device_event_clock.hpp"

namespace daw::audio_device {

class DeviceEventSubscriber {
public:
    // Never fails: when the native source cannot start, polling takes over.
    // `clock` (default: the steady clock) times the window and the polling.
    [[nodiscard]] static DeviceEventSubscriber start(std::shared_ptr<AudioBackend> backend,
                                                     std::function<void()> callback,
                                                     std::shared_ptr<DeviceEventClock> clock = nullptr);

    DeviceEventSubscriber(DeviceEventSubscriber&&) noexcept;
    DeviceEventSubscriber& operator=(DeviceEventSubscriber&&) noexcept;
    ~DeviceEventSubscriber();

    // Ends the thread (at once; it never waits out a slice) and then releases
    // the native registration. No callback is made afterwards. Repeatable.
    void shutdown();

    // Whether the native source is in use (false: polling).
    [[nodiscard]] bool is_native() const noexcept;

private:
    struct State;
    explicit DeviceEventSubscriber(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

// Kept for the start-up sequence: hosts here deliver their notifications on
// threads of their own already, so there is nothing to detach. Always succeeds.
[[nodiscard]] std::expected<void, std::int32_t> detach_hal_from_caller_run_loop() noexcept;

} // namespace daw::audio_device
