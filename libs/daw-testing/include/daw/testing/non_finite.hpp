/*
 * Quiet NaN and positive infinity, as doubles for tests to share.
 */
#pragma once

#include <limits>

namespace daw::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace daw::testing
