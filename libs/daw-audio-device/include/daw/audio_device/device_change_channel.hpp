#pragma once
// The bridge channel between a host's notification thread and the
// device-change subscriber's thread: empty notifications, counted. `post`
// never blocks and never allocates (any thread, also one the host owns);
// `take_for` and `try_take` belong to the one consuming thread.

#include <chrono>
#include <semaphore>

namespace daw::audio_device {

class DeviceChangeChannel {
public:
    void post() noexcept { pending_.release(); }
    // Takes one notification, waiting at most `timeout`; false on a timeout.
    [[nodiscard]] bool take_for(std::chrono::nanoseconds timeout) { return pending_.try_acquire_for(timeout); }
    [[nodiscard]] bool try_take() noexcept { return pending_.try_acquire(); }

private:
    std::counting_semaphore<> pending_{0};
};

} // namespace daw::audio_device
