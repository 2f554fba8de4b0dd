#pragma once
// The progress cadence of a render: (0, total) before the first block, then
// after a block only when at least 50 ms have passed since the last report,
// and (total, total) after the last block whatever the time. Keeps the
// callback (a user-interface event) cheap however fast the render runs.
// Render thread; no allocation.

#include "korvanel/mixdown/offline_render_options.hpp"
#include "korvanel/mixdown/render_clock.hpp"

#include <chrono>
#include <cstdint>

namespace korvanel::mixdown {

class ProgressThrottle {
public:
    static constexpr std::chrono::milliseconds kInterval{50};

    ProgressThrottle(const MixdownProgress& progress, RenderClock& clock, std::uint64_t total_frames) noexcept
        : progress_(progress), clock_(clock), total_(total_frames) {}

    // Reports (0, total).
    void start();
    // After a block: `done` frames rendered so far.
    void advance(std::uint64_t done);

private:
    void report(std::uint64_t done, RenderClock::TimePoint at);

    const MixdownProgress& progress_;
    RenderClock& clock_;
    std::uint64_t total_;
    RenderClock::TimePoint last_{};
};

} // namespace korvanel::mixdown
