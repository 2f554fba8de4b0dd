#pragma once
// The shape of the controller automation segment that ends at a lane point, and
// its JSON names ("linear", "hold", "exp", "expInv", "scurve"; case-sensitive;
// an unknown name fails with the reader's unknown-variant error).
// How each shape is drawn belongs to the controller-curve expansion. Pure
// functions: any thread, no allocation.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "daw/core/json_read.hpp"

namespace daw::core {

enum class CcCurveKind : std::uint8_t {
    Linear = 0,
    Hold = 1,
    Exp = 2,
    ExpInv = 3,
    Scurve = 4,
};

// The JSON names in variant order.
inline constexpr std::array<std::string_view, 5> kCcCurveKindNames{"linear", "hold", "exp", "expInv",
                                                                   "scurve"};

[[nodiscard]] constexpr std::string_view cc_curve_kind_name(CcCurveKind kind) noexcept {
    return kCcCurveKindNames[static_cast<std::size_t>(kind)];
}

// Only the exact names are accepted.
[[nodiscard]] constexpr std::optional<CcCurveKind> cc_curve_kind_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kCcCurveKindNames.size(); ++i) {
        if (kCcCurveKindNames[i] == name) return static_cast<CcCurveKind>(i);
    }
    return std::nullopt;
}

// JSON: written as its name and read only from the exact names.
[[nodiscard]] constexpr std::array<std::string_view, 5> json_enum_names(json::Tag<CcCurveKind>) noexcept {
    return kCcCurveKindNames;
}

} // namespace daw::core
