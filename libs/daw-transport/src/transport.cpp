/*
 * Moves the playhead and reports whether it advanced, looped, reached the end or stood idle. One
 * path follows a sample position and the other elapsed time; both use the tempo map to get beats
 * and leave looping and stopping to settle(), except when the caller reports loop wraps. The
 * service's seek and loop setters clamp to the song's range.
 */
#include "daw/transport/transport.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace daw::transport {

namespace {

// Clamps into [0, end]. An end the owner let become negative or NaN leaves no
// range; it is read as 0 so the clamp stays defined.
double clamp_to_range(double beats, double end) noexcept {
    const double upper = end >= 0.0 ? end : 0.0;
    return std::clamp(beats, 0.0, upper);
}

} // namespace

TransportAdvance Transport::settle(double next, bool may_loop) {
    const double old = position_beats;
    // Tested before the end, so a loop that closes at end_beats repeats instead of stopping. A
    // playhead already at or past the loop end plays on.
    if (may_loop && loop_enabled && next >= loop_end_beats && old < loop_end_beats && loop_end_beats > loop_start_beats) {
        const double length = loop_end_beats - loop_start_beats;
        double over = next - loop_end_beats;
        if (over >= length) {
            // Folds several passes into one: loop 4..8 and next 17 leave 9, then 1, so the
            // position is 5.
            over = std::fmod(over, length);
            if (over < 0.0) over += std::fabs(length);
        }
        position_beats = loop_start_beats + over;
        return TransportLooped{loop_end_beats, next - old, loop_start_beats, position_beats};
    }
    if (next >= end_beats) {
        position_beats = return_position_beats;
        // Later advances return idle until playing is set again.
        playing = false;
        return TransportReachedEnd{end_beats, return_position_beats};
    }
    position_beats = next;
    return TransportAdvanced{next};
}

TransportAdvance Transport::advance_to(std::uint64_t sample, std::uint32_t sample_rate,
                                      std::optional<std::uint64_t> wraps) {
    if (!playing) return TransportIdle{};
    const double old = position_beats;
    const double at = tempo_map.samples_to_beats(sample, sample_rate);
    if (wraps && *wraps > 0 && loop_enabled && old < loop_end_beats && loop_end_beats > loop_start_beats) {
        // After a wrap, at - old is not the distance played, so it is summed: from 7 in loop 4..8,
        // two wraps and landing at 5 give 1 + 4 + 1 = 6.
        const double passes = static_cast<double>(*wraps - 1) * (loop_end_beats - loop_start_beats);
        position_beats = at;
        return TransportLooped{loop_end_beats, loop_end_beats - old + passes + (at - loop_start_beats),
                               loop_start_beats, at};
    }
    const double delta = at - old;
    // The playhead does not move backwards here, and a NaN difference leaves it in place.
    if (!(delta > 0.0)) return TransportAdvanced{old};
    // A wrap count, even 0, means the caller tracks the loop, so settle() must not wrap as well.
    return settle(old + delta, !wraps);
}

TransportAdvance Transport::advance(std::uint64_t seconds, std::uint32_t nanoseconds) {
    if (!playing) return TransportIdle{};
    const double old = position_beats;
    const double elapsed = static_cast<double>(nanoseconds) / 1'000'000'000.0 + static_cast<double>(seconds);
    // Goes through seconds so tempo changes on the way count: at 120 BPM, beat 4 is 2 s, and 0.5 s
    // more gives beat 5.
    const double target = tempo_map.seconds_to_beats(tempo_map.beats_to_seconds(old) + elapsed);
    const double difference = target - old;
    const double delta = difference > 0.0 ? difference : 0.0; // NaN counts as 0
    return settle(old + delta);
}

void Transport::set_tempo_map(TempoMap map) { tempo_map = std::move(map); }

void Transport::set_bpm(float bpm) {
    std::vector<TempoPoint> points(tempo_map.points().begin(), tempo_map.points().end());
    // Only the first point changes; later tempo points stay. The map is rebuilt so its stored
    // times and slopes fit the new tempo.
    if (!points.empty()) points.front().bpm = static_cast<double>(bpm);
    tempo_map = TempoMap::from_points(points, static_cast<double>(bpm));
}

TransportService::TransportService(float bpm, double end_beats) {
    transport_.tempo_map = TempoMap::constant(static_cast<double>(bpm));
    transport_.end_beats = end_beats;
}

TransportSeekOutcome TransportService::seek(double beats) {
    const double target = clamp_to_range(beats, transport_.end_beats);
    transport_.position_beats = target;
    // Reaching the end later returns the playhead here.
    transport_.return_position_beats = target;
    return TransportSeekOutcome::Reseek;
}

void TransportService::set_loop_range(bool enabled, double start, double end) {
    transport_.loop_enabled = enabled;
    // The ends are not put in order; an empty or reversed range is stored but does not loop.
    transport_.loop_start_beats = clamp_to_range(start, transport_.end_beats);
    transport_.loop_end_beats = clamp_to_range(end, transport_.end_beats);
}

} // namespace daw::transport
