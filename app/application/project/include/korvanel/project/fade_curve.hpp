#pragma once
// The curve of clip fades and crossfades ("linear", "equalPower", "exponential").

#include "daw/core/json_read.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace korvanel::project {

namespace json = daw::core::json;

enum class FadeCurve : std::uint8_t { Linear, EqualPower, Exponential };

constexpr std::array<std::string_view, 3> json_enum_names(json::Tag<FadeCurve>) {
    return {"linear", "equalPower", "exponential"};
}

} // namespace korvanel::project
