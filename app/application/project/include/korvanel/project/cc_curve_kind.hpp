#pragma once
// The shape of a controller curve from one breakpoint to the next, as stored in
// the project document ("linear", "hold", "exp", "expInv", "scurve").
// A plain value; linear is the default where a record leaves the curve out.

#include <cstdint>

namespace korvanel::project {

enum class CcCurveKind : std::uint8_t { Linear, Hold, Exp, ExpInv, Scurve };

} // namespace korvanel::project
