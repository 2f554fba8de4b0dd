#pragma once
// The tempo map: the single source of conversions between quarter-note beats,
// seconds and sample positions. Built once from any list of points on a control
// thread (building allocates and never fails); afterwards immutable. Every
// lookup is a binary search plus constant arithmetic, noexcept and free of
// allocation, so the audio thread may call them. Unusable inputs convert to 0,
// except a beat past the range of sample positions, which saturates.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace daw::transport {

// How the tempo moves over the segment that begins at a point: `Step` holds the
// point's tempo until the next point, `Linear` ramps linearly per beat to the
// next point's tempo (on the last point it behaves as `Step`).
enum class TempoCurve : std::uint8_t {
    Step = 0,
    Linear = 1,
};

struct TempoPoint {
    double beat = 0.0; // quarter-note beats from the project start
    double bpm = 120.0; // quarter notes per minute at that beat
    TempoCurve curve = TempoCurve::Step;

    bool operator==(const TempoPoint&) const = default;
};

// Drops every point whose beat is not finite and non-negative or whose tempo is
// not a positive, finite, normal 32-bit float (so the tempo handed to plug-ins
// per block is always valid), sorts stably by beat, lets the last of several
// points on one beat win and starts the list at beat 0 with the first tempo.
// An empty result becomes one step point at beat 0 with `fallback_bpm`, or 120
// when the fallback is no usable tempo either.
[[nodiscard]] std::vector<TempoPoint> normalize_tempo_points(std::span<const TempoPoint> points,
                                                             double fallback_bpm);

class TempoMap {
public:
    // 120 bpm throughout.
    TempoMap();

    // Normalises `points` and integrates the time at every point.
    [[nodiscard]] static TempoMap from_points(std::span<const TempoPoint> points, double fallback_bpm);
    // One tempo throughout; a bpm that is no usable tempo gives 120.
    [[nodiscard]] static TempoMap constant(double bpm);

    // The normalised points: never empty, the first at beat 0, beats strictly increasing.
    [[nodiscard]] std::span<const TempoPoint> points() const noexcept { return points_; }
    // The time in seconds at which each point's beat is reached; starts at 0, never decreases.
    [[nodiscard]] std::span<const double> point_seconds() const noexcept { return point_seconds_; }

    // The tempo at a beat: interpolated inside a ramp (held at its end point,
    // extended backwards before beat 0), the governing point's tempo otherwise.
    [[nodiscard]] double bpm_at_beat(double beat) const noexcept;

    // Seconds from the project start; 0 for beats that are not finite and positive.
    [[nodiscard]] double beats_to_seconds(double beats) const noexcept;
    // The exact inverse of `beats_to_seconds`; 0 for seconds that are not finite and positive.
    [[nodiscard]] double seconds_to_beats(double seconds) const noexcept;

    // The sample position of a beat, rounded half away from zero; 0 at rate 0
    // and for negative or NaN beats; a beat whose position lies past 2^64 - 1
    // (however far, infinity included) saturates there.
    // Inline, as the project compiler converts millions of events at a time.
    [[nodiscard]] std::uint64_t beats_to_samples(std::uint32_t sample_rate, double beats) const noexcept {
        if (sample_rate == 0) return 0;
        constexpr std::uint64_t kLastSample = std::numeric_limits<std::uint64_t>::max();
        // A beat past every sample, up to infinity itself, is the last sample: as
        // 0 it would land a far position at the project start.
        if (beats == std::numeric_limits<double>::infinity()) return kLastSample;
        const double seconds =
            constant_bpm_ && !points_.empty() ? beats * seconds_per_beat_ : beats_to_seconds(beats);
        const double v = static_cast<double>(sample_rate) * seconds;
        if (!(v >= 0.0)) return 0;
        // Half away from zero: the largest double below 0.5 keeps 2.4999... at 2.
        const double rounded = std::trunc(v + 0.49999999999999994);
        constexpr double kTwoTo64 = 18446744073709551616.0;
        if (rounded >= kTwoTo64) return kLastSample;
        return static_cast<std::uint64_t>(rounded);
    }
    // The beat of a sample position; 0 at rate 0.
    [[nodiscard]] double samples_to_beats(std::uint64_t sample, std::uint32_t sample_rate) const noexcept;

    // Appends the interior beats at which a caller samples every tempo ramp to
    // follow it piecewise: each ramp is cut into max(ceil(length / step), 1)
    // equal parts and the cuts strictly inside (start, end) are appended in
    // map order. Nothing when end <= start or step <= 0. At most
    // kMaxRampSubdivisionBeats beats are appended per call, so a tiny step over
    // a long range cannot exhaust memory. Control thread (it appends to `out`);
    // the work is proportional to what is appended.
    static constexpr std::size_t kMaxRampSubdivisionBeats = std::size_t{1} << 20;
    void push_ramp_subdivision_beats(std::vector<double>& out, double start, double end, double step) const;

    bool operator==(const TempoMap&) const = default;

private:
    explicit TempoMap(std::vector<TempoPoint> points);

    [[nodiscard]] std::size_t point_index_at_beat(double beat) const noexcept;
    [[nodiscard]] std::size_t point_index_at_seconds(double seconds) const noexcept;
    [[nodiscard]] const TempoPoint& first_point() const noexcept;

    std::vector<TempoPoint> points_;
    std::vector<double> point_seconds_;
    // Per point, the slope in bpm per beat of the ramp it starts, or 0 when its
    // segment holds one tempo. A ramp whose slope is too flat or too steep for
    // its closed forms to stay finite counts as holding its tempo, so every
    // conversion stays finite.
    std::vector<double> ramp_slopes_;
    bool constant_bpm_ = true; // every point has the first point's tempo
    double seconds_per_beat_ = 0.5; // 60 / the first point's tempo
};

} // namespace daw::transport
