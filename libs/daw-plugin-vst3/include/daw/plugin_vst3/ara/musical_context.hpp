#pragma once
// The musical context an ARA plug-in reads from the bridge document: a
// `ProcessTimeline` compiled into constant-tempo sync points (every linear
// ramp approximated by pieces whose timing error stays at or below 0.5 ms)
// and one bar signature per time-signature point. `compile` is a pure
// function of its timeline, for any thread; a timeline it cannot express
// within 4096 sync points gives an error text and nothing else.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace daw::transport {
class ProcessTimeline;
}

namespace daw::plugin_vst3 {

// The shim's tempo entry limit.
inline constexpr std::size_t kAraMaxSyncPoints = 4096;
// The largest timing error a constant-tempo piece of a ramp may have.
inline constexpr double kAraMaxTempoApproximationErrorSeconds = 0.0005;

// The record layouts the shim takes (two f64; two i32 and an f64).
struct AraTempoEntry {
    double time_position = 0.0;    // seconds
    double quarter_position = 0.0; // quarter notes, the system's beats
    bool operator==(const AraTempoEntry&) const = default;
};
struct AraBarSignature {
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    double position = 0.0; // quarter notes at which the bar starts
    bool operator==(const AraBarSignature&) const = default;
};
static_assert(sizeof(AraTempoEntry) == 16 && sizeof(AraBarSignature) == 16);

// Appends the sync point at quarter position `x` to `beats`: `x` must be
// finite and not negative, and not below the last entry (equal to it adds
// nothing); the list holds at most kAraMaxSyncPoints.
[[nodiscard]] std::expected<void, std::string> push_sync_beat(std::vector<double>& beats, double x);

struct CompiledMusicalContext {
    // Strictly increasing in quarter position, the first at 0, 2 to 4096 entries.
    std::vector<AraTempoEntry> tempo_entries{};
    // One per time-signature point, at least one.
    std::vector<AraBarSignature> bar_signatures{};
    std::uint64_t revision = 0;

    // Sync points lie on the timeline's own tempo curve (seconds from
    // `TempoMap::beats_to_seconds`); only the time between them is approximated.
    [[nodiscard]] static std::expected<CompiledMusicalContext, std::string> compile(
        const transport::ProcessTimeline& timeline);

    bool operator==(const CompiledMusicalContext&) const = default;
};

} // namespace daw::plugin_vst3
