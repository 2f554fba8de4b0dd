#pragma once
// The instants the playback clock measures wall time with: the steady clock
// of the system, or a clock a test sets by hand so that two settles can fall
// on one instant. Read on the engine worker; the manual clock is not shared
// between threads.

#include <chrono>
#include <memory>

namespace korvanel::playback {

using MonotonicInstant = std::chrono::steady_clock::time_point;

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    [[nodiscard]] virtual MonotonicInstant now() const = 0;
};

class SteadyMonotonicClock final : public MonotonicClock {
public:
    [[nodiscard]] MonotonicInstant now() const override { return std::chrono::steady_clock::now(); }
};

// Stands still until moved; it may be moved backwards.
class ManualMonotonicClock final : public MonotonicClock {
public:
    [[nodiscard]] MonotonicInstant now() const override { return now_; }
    void advance(std::chrono::nanoseconds by) { now_ += by; }

private:
    MonotonicInstant now_{};
};

[[nodiscard]] inline std::shared_ptr<const MonotonicClock> steady_monotonic_clock() {
    static const auto clock = std::make_shared<const SteadyMonotonicClock>();
    return clock;
}

} // namespace korvanel::playback
