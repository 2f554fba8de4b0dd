#include "korvanel/playback/playback_clock.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <utility>

namespace korvanel::playback {

namespace {

// Time that runs backwards counts as none.
std::chrono::nanoseconds elapsed_since(MonotonicInstant then, MonotonicInstant now) noexcept {
    return now > then ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - then) : std::chrono::nanoseconds{0};
}

} // namespace

PlaybackClock::PlaybackClock(std::shared_ptr<const MonotonicClock> time)
    : time_(std::move(time)), state_(WallClock{time_->now(), kFallbackSampleRate}) {}

void PlaybackClock::set_source(std::unique_ptr<ClockSource> source) {
    if (!source) daw::core::fatal_invariant("a playback clock source must exist");
    state_ = SourceClock{std::move(source), time_->now()};
}

void PlaybackClock::set_wall_clock_fallback(std::uint32_t sample_rate) {
    state_ = WallClock{time_->now(), sample_rate == 0 ? kFallbackSampleRate : sample_rate};
}

PlaybackClock::Settled PlaybackClock::settle(daw::transport::Transport& transport) {
    const MonotonicInstant now = time_->now();
    if (auto* wall = std::get_if<WallClock>(&state_)) {
        const std::chrono::nanoseconds elapsed = elapsed_since(wall->anchor, now);
        wall->anchor = now;
        constexpr std::int64_t kPerSecond = 1'000'000'000;
        const auto seconds = static_cast<std::uint64_t>(elapsed.count() / kPerSecond);
        const auto nanoseconds = static_cast<std::uint32_t>(elapsed.count() % kPerSecond);
        return {transport.advance(seconds, nanoseconds), elapsed};
    }
    auto& clock = std::get<SourceClock>(state_);
    const std::chrono::nanoseconds elapsed = elapsed_since(clock.last_settle, now);
    clock.last_settle = now;
    const std::uint32_t rate = clock.source->current_sample_rate();
    if (rate == 0) return {daw::transport::TransportIdle{}, elapsed};
    return {transport.advance_to(clock.source->current_sample(), rate), elapsed};
}

void PlaybackClock::reanchor() {
    const MonotonicInstant now = time_->now();
    std::visit(
        [now](auto& clock) {
            if constexpr (std::is_same_v<std::decay_t<decltype(clock)>, WallClock>) {
                clock.anchor = now;
            } else {
                clock.last_settle = now;
            }
        },
        state_);
}

std::uint32_t PlaybackClock::current_sample_rate() const {
    if (const auto* wall = std::get_if<WallClock>(&state_)) return wall->sample_rate;
    const std::uint32_t rate = std::get<SourceClock>(state_).source->current_sample_rate();
    return rate == 0 ? kFallbackSampleRate : rate;
}

std::uint64_t PlaybackClock::current_sample_position(const daw::transport::Transport& transport) const {
    if (const auto* wall = std::get_if<WallClock>(&state_)) return transport.position_samples(wall->sample_rate);
    return std::get<SourceClock>(state_).source->current_sample();
}

ExternalSyncStatus PlaybackClock::external_sync_status() const {
    if (const auto* clock = std::get_if<SourceClock>(&state_)) return clock->source->external_sync_status();
    return {};
}

const ClockSource* PlaybackClock::source() const noexcept {
    const auto* clock = std::get_if<SourceClock>(&state_);
    return clock == nullptr ? nullptr : clock->source.get();
}

} // namespace korvanel::playback
