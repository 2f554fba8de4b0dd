#pragma once
// The time-signature map: which signature holds in which bar and where bars
// start in quarter-note beats (bars count from 0; a bar lasts numerator x 4 /
// denominator beats). Built once from any list of points on a control thread
// (building allocates and never fails); afterwards immutable. Lookups are a
// binary search plus constant arithmetic, noexcept and allocation-free.

#include <cstdint>
#include <span>
#include <vector>

namespace daw::transport {

struct TimeSignature {
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4; // the note value of the signature's beat: 4 a quarter, 8 an eighth

    bool operator==(const TimeSignature&) const = default;
};

struct TimeSignaturePoint {
    std::uint32_t bar = 0; // the 0-based bar where the signature takes effect
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;

    bool operator==(const TimeSignaturePoint&) const = default;
};

// A beat as a bar and a position inside it, counted in the signature's own
// beat unit (0 to 6 in 6/8, 0 to 3 in 3/4).
struct BarPosition {
    std::uint32_t bar = 0;
    double position = 0.0;

    bool operator==(const BarPosition&) const = default;
};

// Quarter notes per bar: numerator x 4 / denominator, or 4 when either is 0.
[[nodiscard]] double beats_per_bar(std::uint32_t numerator, std::uint32_t denominator) noexcept;

// Drops points with a 0 numerator or denominator, sorts stably by bar, lets the
// last of several points on one bar win and starts the list at bar 0 with the
// first signature. An empty result becomes the fallback signature at bar 0,
// each fallback part read as 1 when it is 0.
[[nodiscard]] std::vector<TimeSignaturePoint> normalize_time_signature_points(
    std::span<const TimeSignaturePoint> points, std::uint32_t fallback_numerator,
    std::uint32_t fallback_denominator);

class TimeSignatureMap {
public:
    // 4/4 throughout.
    TimeSignatureMap();

    [[nodiscard]] static TimeSignatureMap from_points(std::span<const TimeSignaturePoint> points,
                                                      std::uint32_t fallback_numerator,
                                                      std::uint32_t fallback_denominator);
    [[nodiscard]] static TimeSignatureMap constant(std::uint32_t numerator, std::uint32_t denominator);

    // The normalised points: never empty, the first at bar 0, bars strictly increasing.
    [[nodiscard]] std::span<const TimeSignaturePoint> points() const noexcept { return points_; }
    // The beat at which each point's bar begins; starts at 0.
    [[nodiscard]] std::span<const double> bar_start_beats() const noexcept { return bar_start_beats_; }

    [[nodiscard]] double bar_start_beat(std::uint32_t bar) const noexcept;
    // Beats that are not finite and positive count as 0; the bar saturates at 2^32 - 1.
    [[nodiscard]] BarPosition beat_to_bar_beat(double beat) const noexcept;
    [[nodiscard]] TimeSignature signature_at_bar(std::uint32_t bar) const noexcept;

    bool operator==(const TimeSignatureMap&) const = default;

private:
    explicit TimeSignatureMap(std::vector<TimeSignaturePoint> points);

    [[nodiscard]] std::size_t point_index_at_bar(std::uint32_t bar) const noexcept;

    std::vector<TimeSignaturePoint> points_;
    std::vector<double> bar_start_beats_;
};

} // namespace daw::transport
