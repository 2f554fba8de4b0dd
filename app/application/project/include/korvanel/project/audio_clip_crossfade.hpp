#pragma once
// A crossfade between two overlapping audio clips of one track in an
// arrangement. The record checks only JSON types; whether the clips exist,
// overlap and are in order is settled when a project is loaded.

#include "korvanel/project/fade_curve.hpp"

#include <string>

namespace korvanel::project {

struct AudioClipCrossfade {
    std::string id{};
    std::string left_clip_id{};
    std::string right_clip_id{};
    double length_beats = 0.0;
    FadeCurve curve = FadeCurve::Linear;

    bool operator==(const AudioClipCrossfade&) const = default;
};

} // namespace korvanel::project
