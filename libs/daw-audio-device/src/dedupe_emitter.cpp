/*
 * Limits a callback to one call per interval and remembers a call that was held back. No timer
 * runs here, so the owner has to keep calling flush_trailing for the held call to go out.
 */
#include "daw/audio_device/dedupe_emitter.hpp"

namespace daw::audio_device {

DedupeEmitter::DedupeEmitter(std::function<void()> callback, std::chrono::nanoseconds interval,
                             std::shared_ptr<const DeviceEventClock> clock)
    : callback_(std::move(callback)), interval_(interval), clock_(std::move(clock)) {}

void DedupeEmitter::emit() {
    if (interval_.count() == 0) {
        callback_();
        return;
    }
    const auto now = clock_->now();
    std::lock_guard lock(mutex_);
    if (!last_emission_ || now - *last_emission_ >= interval_) {
        last_emission_ = now;
        trailing_ = false;
        // Runs with the mutex held, so the callback must not call back into this emitter.
        callback_();
    } else {
        trailing_ = true;
    }
}

std::optional<std::chrono::nanoseconds> DedupeEmitter::flush_trailing() {
    std::lock_guard lock(mutex_);
    if (!trailing_) return std::nullopt;
    const auto now = clock_->now();
    // With a 200 ms interval, an emission at 0 and a held call, a flush at 120 returns 80 ms.
    const auto due = *last_emission_ + interval_;
    if (now < due) return std::chrono::duration_cast<std::chrono::nanoseconds>(due - now);
    last_emission_ = now;
    trailing_ = false;
    callback_();
    return std::nullopt;
}

} // namespace daw::audio_device
