#pragma once
// What every event loop does around the calls it makes: a job, a source's
// prepare or dispatch or a callback that throws ends the process (it would
// otherwise vanish silently), and a deadline becomes the milliseconds a
// poll-style wait may block, rounded up so the loop never wakes before it and
// spins. Header-only, so a loop built into a module of its own shares it.

#include "korvanel/shell/event_loop.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <optional>
#include <string>

namespace korvanel::shell {

template <class Body>
void run_guarded(Body&& body, const char* what) {
    try {
        body();
    } catch (const std::exception& error) {
        daw::core::fatal_invariant(std::string("event loop ") + what + " threw: " + error.what());
    } catch (...) {
        daw::core::fatal_invariant(std::string("event loop ") + what + " threw");
    }
}

// -1 without a deadline, 0 once it has passed.
inline int wait_milliseconds(std::optional<LoopClock::time_point> deadline, LoopClock::time_point now) {
    if (!deadline) return -1;
    if (*deadline <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, INT_MAX));
}

} // namespace korvanel::shell
