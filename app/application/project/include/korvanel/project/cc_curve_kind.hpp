#pragma once
// The shape of a controller curve from one breakpoint to the next, as stored in
// the project document ("linear", "hold", "exp", "expInv", "scurve").
// A plain value; linear is the default where a record leaves the curve out.

#include "daw/core/json_read.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace korvanel::project {

namespace json = daw::core::json;

enum class CcCurveKind : std::uint8_t { Linear, Hold, Exp, ExpInv, Scurve };

constexpr std::array<std::string_view, 5> json_enum_names(json::Tag<CcCurveKind>) {
    return {"linear", "hold", "exp", "expInv", "scurve"};
}

} // namespace korvanel::project
