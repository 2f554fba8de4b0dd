/*
 * Moves the transport forward by the time that has passed, measured either by a monotonic wall
 * clock or by a clock source that counts samples. One state variant holds whichever is active,
 * along with the point up to which time has been counted. Settling counts from that point and
 * advances it, so no stretch is counted twice; switching the clock or reanchoring sets a new
 * point. For a source, two numbers are kept apart: its running schedule count and the position
 * after looping.
 */
#include "korvanel/playback/playback_clock.hpp"

#include "daw/core/fatal_invariant.hpp"
#include "daw/transport/loop_samples.hpp"

#include <utility>

namespace korvanel::playback {

namespace {

// Time that runs backwards counts as none.
std::chrono::nanoseconds elapsed_since(MonotonicInstant then, MonotonicInstant now) noexcept {
    return now > then ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - then) : std::chrono::nanoseconds{0};
}

} // namespace

// Starts on the wall clock at the fallback rate. The state reads time_, so time_ must be declared
// before it in the class.
PlaybackClock::PlaybackClock(std::shared_ptr<const MonotonicClock> time)
    : time_(std::move(time)), state_(WallClock{time_->now(), kFallbackSampleRate}) {}

void PlaybackClock::set_source(std::unique_ptr<ClockSource> source) {
    if (!source) daw::core::fatal_invariant("a playback clock source must exist");
    // Both starting points are read from the new source, so the first settle counts just what it
    // schedules from here on.
    const std::uint64_t scheduled = source->current_schedule_sample();
    const std::uint64_t position = source->current_sample();
    state_ = SourceClock{std::move(source), time_->now(), scheduled, position};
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
        // Split into whole seconds and the rest: 2.5 s becomes 2 and 500000000.
        const auto seconds = static_cast<std::uint64_t>(elapsed.count() / kPerSecond);
        const auto nanoseconds = static_cast<std::uint32_t>(elapsed.count() % kPerSecond);
        return {transport.advance(seconds, nanoseconds), elapsed};
    }
    auto& clock = std::get<SourceClock>(state_);
    const std::chrono::nanoseconds elapsed = elapsed_since(clock.last_settle, now);
    clock.last_settle = now;
    const std::uint32_t rate = clock.source->current_sample_rate();
    // The schedule count is left as it was, so samples counted meanwhile are picked up once a rate
    // is known; the elapsed time is not.
    if (rate == 0) return {daw::transport::TransportIdle{}, elapsed};
    const std::uint64_t scheduled = clock.source->current_schedule_sample();
    // A schedule sample behind the last one is a jump that has not reached
    // the audio thread yet: the transport waits for it.
    const std::uint64_t played = scheduled > clock.scheduled ? scheduled - clock.scheduled : 0;
    const std::optional<daw::transport::LoopSamples> loop =
        transport.loop_enabled ? daw::transport::loop_samples(transport.tempo_map, rate, transport.loop_start_beats,
                                                              transport.loop_end_beats)
                               : std::nullopt;
    const daw::transport::LoopedMove move = daw::transport::play_through_loop(clock.position, played, loop);
    // Grows by what was played and never wraps, whereas the position follows the loop back; their
    // distance is the schedule shift.
    clock.scheduled += played;
    clock.position = move.position;
    return {transport.advance_to(move.position, rate, move.wraps), elapsed};
}

// Call it after the transport has been moved by other means, or the next settle would continue
// from the old position.
void PlaybackClock::reanchor(const daw::transport::Transport& transport) {
    const MonotonicInstant now = time_->now();
    if (auto* wall = std::get_if<WallClock>(&state_)) {
        wall->anchor = now;
        return;
    }
    auto& clock = std::get<SourceClock>(state_);
    clock.last_settle = now;
    clock.position = transport.position_samples(current_sample_rate());
    // Making both equal brings the schedule shift back to zero.
    clock.scheduled = clock.position;
}

std::uint32_t PlaybackClock::current_sample_rate() const {
    if (const auto* wall = std::get_if<WallClock>(&state_)) return wall->sample_rate;
    const std::uint32_t rate = std::get<SourceClock>(state_).source->current_sample_rate();
    return rate == 0 ? kFallbackSampleRate : rate;
}

// With a source the transport is ignored and the source's own count is returned, so this can
// differ from the position last settled.
std::uint64_t PlaybackClock::current_sample_position(const daw::transport::Transport& transport) const {
    if (const auto* wall = std::get_if<WallClock>(&state_)) return transport.position_samples(wall->sample_rate);
    return std::get<SourceClock>(state_).source->current_sample();
}

std::uint64_t PlaybackClock::current_schedule_position(const daw::transport::Transport& transport) const {
    if (const auto* wall = std::get_if<WallClock>(&state_)) return transport.position_samples(wall->sample_rate);
    return std::get<SourceClock>(state_).source->current_schedule_sample();
}

// How far the schedule count has run ahead of the looped position: 5000 scheduled at position 1000
// gives 4000. A count behind the position gives zero, where the subtraction would wrap.
std::uint64_t PlaybackClock::schedule_shift() const noexcept {
    const auto* clock = std::get_if<SourceClock>(&state_);
    return clock == nullptr || clock->scheduled < clock->position ? 0 : clock->scheduled - clock->position;
}

ExternalSyncStatus PlaybackClock::external_sync_status() const {
    if (const auto* clock = std::get_if<SourceClock>(&state_)) return clock->source->external_sync_status();
    return {};
}

// Null on the wall clock. The clock keeps ownership, so the pointer is good only until the source
// is replaced or dropped for the fallback.
const ClockSource* PlaybackClock::source() const noexcept {
    const auto* clock = std::get_if<SourceClock>(&state_);
    return clock == nullptr ? nullptr : clock->source.get();
}

} // namespace korvanel::playback
