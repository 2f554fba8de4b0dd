#pragma once
// A problem found in the mixer inputs of a project's tracks: an input naming a
// missing track or return bus, a track feeding itself, the master used as an
// input, or a closed chain of tracks feeding each other. Plain values with a
// one-line text form for diagnostics. Any thread.

#include <string>
#include <variant>
#include <vector>

namespace korvanel::project {

struct TrackMissingWarning {
    std::string track_id{};
    std::string source_id{};

    bool operator==(const TrackMissingWarning&) const = default;
};

struct SelfLoopWarning {
    std::string track_id{};

    bool operator==(const SelfLoopWarning&) const = default;
};

struct ReturnMissingWarning {
    std::string track_id{};
    std::string source_id{};

    bool operator==(const ReturnMissingWarning&) const = default;
};

struct MasterAsInputWarning {
    std::string track_id{};

    bool operator==(const MasterAsInputWarning&) const = default;
};

// The track ids in chain order, the first repeated at the end.
struct CycleWarning {
    std::vector<std::string> tracks{};

    bool operator==(const CycleWarning&) const = default;
};

using MixerInputWarning =
    std::variant<TrackMissingWarning, SelfLoopWarning, ReturnMissingWarning, MasterAsInputWarning, CycleWarning>;

// `SelfLoop { track_id: "a" }`, `Cycle { tracks: ["a", "b", "a"] }`.
[[nodiscard]] std::string display(const MixerInputWarning& warning);

} // namespace korvanel::project
