#pragma once
// The clock an offline render reads for its warm-up deadline and progress
// cadence, and sleeps on between warm-up passes. `steady()` is the monotonic
// clock of the process; tests hand in their own. Used on the render's thread.

#include <chrono>

namespace korvanel::mixdown {

class RenderClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~RenderClock() = default;
    [[nodiscard]] virtual TimePoint now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;

    // std::chrono::steady_clock and std::this_thread::sleep_for; stateless.
    [[nodiscard]] static RenderClock& steady();
};

} // namespace korvanel::mixdown
