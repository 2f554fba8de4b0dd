/*
 * Implements the render clock on the standard steady clock and a real thread sleep, shared as one
 * instance that is built on first use.
 */
#include "korvanel/mixdown/render_clock.hpp"

#include <thread>

namespace korvanel::mixdown {

namespace {

class SteadyRenderClock final : public RenderClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

} // namespace

RenderClock& RenderClock::steady() {
    static SteadyRenderClock clock;
    return clock;
}

} // namespace korvanel::mixdown
