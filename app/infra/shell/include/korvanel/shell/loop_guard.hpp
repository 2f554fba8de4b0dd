#pragma once
// What every event loop does around the calls it makes: a job, a source's
// prepare or dispatch or a callback that throws ends the process (it would
// otherwise vanish silently), a deadline becomes the milliseconds a
// poll-style wait may block, rounded up so the loop never wakes before it and
// spins, and the exit runs the jobs still queued before posts are refused.
// Header-only, so a loop built into a module of its own shares it.

#include "korvanel/shell/event_loop.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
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

// How long an exiting loop goes on running the jobs queued for it, and those
// they and other threads post meanwhile, before it refuses posts: a plug-in's
// teardown already handed to the loop must still run, but a thread that posts
// without end must not hold the exit.
inline constexpr std::chrono::seconds kExitDrainLimit{2};

// The exit's last turns, on the loop thread: runs `left` (what the
// interrupted pass had not run), then each batch `take(last)` hands out,
// until a batch is empty or the limit has passed. `take` swaps the queue out
// under the loop's lock and, in the same step, refuses further posts when the
// queue was empty or `last` is set, so no job slips in between. Jobs left when
// the limit passed are destroyed unrun here, with a line saying so.
template <class Take>
void run_jobs_at_exit(std::deque<LoopJob> left, Take take) {
    const LoopClock::time_point until = LoopClock::now() + kExitDrainLimit;
    for (;;) {
        while (!left.empty()) {
            LoopJob job = std::move(left.front());
            left.pop_front();
            run_guarded(job, "job");
        }
        const bool last = LoopClock::now() >= until;
        left = take(last);
        if (left.empty()) return;
        if (last) break;
    }
    std::fprintf(stderr, "[shell] event loop ended with %zu job(s) still queued after %lld s; dropped unrun\n",
                 left.size(), static_cast<long long>(kExitDrainLimit.count()));
    left.clear();
}

} // namespace korvanel::shell
