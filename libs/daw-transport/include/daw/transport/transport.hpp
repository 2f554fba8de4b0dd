#pragma once
// The engine worker's transport: a position in quarter-note beats that advances
// through the tempo map while playing, a playable range ending at `end_beats`,
// an optional loop and the position playback returns to at the end. Owned by
// one thread (the engine worker), neither shared nor locked; nothing fails.
// Each advance says whether the position moved, looped or reached the end.

#include <cstdint>
#include <optional>
#include <variant>

#include "daw/transport/tempo_map.hpp"

namespace daw::transport {

// The transport is not playing; nothing changed.
struct TransportIdle {
    bool operator==(const TransportIdle&) const = default;
};
// The position moved to `position` (or stayed there).
struct TransportAdvanced {
    double position = 0.0;
    bool operator==(const TransportAdvanced&) const = default;
};
// The end was reached: the position is now the return position and playing stopped.
struct TransportReachedEnd {
    double end = 0.0;
    double return_position = 0.0;
    bool operator==(const TransportReachedEnd&) const = default;
};
// The loop end was crossed after moving `advanced_beats`; `position` lies inside the loop.
struct TransportLooped {
    double loop_end = 0.0;
    double advanced_beats = 0.0;
    double loop_start = 0.0;
    double position = 0.0;
    bool operator==(const TransportLooped&) const = default;
};

using TransportAdvance = std::variant<TransportIdle, TransportAdvanced, TransportReachedEnd, TransportLooped>;

// A seek always moves the position: callers re-seek their sequencer and schedulers there.
enum class TransportSeekOutcome : std::uint8_t {
    Reseek = 0,
};

struct Transport {
    TempoMap tempo_map;
    double position_beats = 0.0;
    double return_position_beats = 0.0; // set by every seek
    double end_beats = 0.0;             // the owner keeps it non-negative and not NaN
    double loop_start_beats = 0.0;
    double loop_end_beats = 0.0;
    bool loop_enabled = false;
    bool playing = false; // only advances move the position, and only while this is set

    // Moves to the beat of the audio engine's sample counter, never backwards
    // unless the engine wrapped at the loop end `wraps` times on the way there
    // (the outcome is then Looped, the beats advanced counting every pass).
    // A count given, even 0, is the only judge of a wrap: the engine plays
    // through a loop too short for it, and so does the transport. Without
    // one, the loop rule of the beats applies.
    TransportAdvance advance_to(std::uint64_t sample, std::uint32_t sample_rate,
                                std::optional<std::uint64_t> wraps = std::nullopt);
    // Moves by elapsed wall-clock time, following tempo changes inside the span.
    TransportAdvance advance(std::uint64_t seconds, std::uint32_t nanoseconds);

    // Replaces the map; the position in beats is kept.
    void set_tempo_map(TempoMap map);
    // Sets the first point's tempo, keeping its curve and every later point. A
    // tempo that is not usable drops that point (the next one, or 120, takes over).
    void set_bpm(float bpm);

    [[nodiscard]] double seconds_at_beat(double beat) const noexcept { return tempo_map.beats_to_seconds(beat); }
    [[nodiscard]] std::uint64_t position_samples(std::uint32_t sample_rate) const noexcept {
        return tempo_map.beats_to_samples(sample_rate, position_beats);
    }
    [[nodiscard]] double position_seconds() const noexcept { return tempo_map.beats_to_seconds(position_beats); }

private:
    // Applies the loop rule (unless `may_loop` is false), then the end rule, to
    // a move from the current position to `next`.
    TransportAdvance settle(double next, bool may_loop = true);
};

class TransportService {
public:
    // A constant `bpm` map, position and return position 0, loop 0..0 off, not playing.
    TransportService(float bpm, double end_beats);

    [[nodiscard]] Transport& transport() noexcept { return transport_; }
    [[nodiscard]] const Transport& transport() const noexcept { return transport_; }

    // Moves position and return position to `beats` clamped to [0, end].
    TransportSeekOutcome seek(double beats);
    // Stores the flag and each end clamped to [0, end]; no order is enforced, and
    // a range whose end is not after its start never loops.
    void set_loop_range(bool enabled, double start, double end);

private:
    Transport transport_;
};

} // namespace daw::transport
