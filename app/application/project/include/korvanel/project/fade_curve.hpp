#pragma once
// The curve of clip fades and crossfades ("linear", "equalPower", "exponential").

#include <cstdint>

namespace korvanel::project {

enum class FadeCurve : std::uint8_t { Linear, EqualPower, Exponential };

} // namespace korvanel::project
