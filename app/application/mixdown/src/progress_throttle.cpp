/*
 * Passes render progress to an optional callback, holding back reports closer than kInterval to
 * the last one, except those at or past the total.
 */
#include "korvanel/mixdown/progress_throttle.hpp"

namespace korvanel::mixdown {

void ProgressThrottle::start() { report(0, clock_.now()); }

void ProgressThrottle::advance(std::uint64_t done) {
    const RenderClock::TimePoint now = clock_.now();
    if (done >= total_ || now - last_ >= kInterval) report(done, now);
}

void ProgressThrottle::report(std::uint64_t done, RenderClock::TimePoint at) {
    last_ = at;
    if (progress_) progress_(done, total_);
}

} // namespace korvanel::mixdown
