#pragma once
// The gain taper of track gain automation: a value in (0, 1] maps linearly to
// -60 ... +6 dB; 0, negative and non-finite values are silence (minus
// infinity). Pure functions that never fail: out-of-range inputs are clamped.
// Any thread, no allocation.

namespace daw::core {

inline constexpr double kTaperMinimumDb = -60.0;
inline constexpr double kTaperMaximumDb = 6.0;

// Minus infinity for v <= 0 or non-finite v, else min(v, 1) * 66 - 60.
[[nodiscard]] double automation_value_to_gain_db(double value) noexcept;

// 0 for non-finite d or d <= -60, else (d + 60) / 66 clamped to 0 ... 1.
[[nodiscard]] double gain_db_to_automation_value(double decibels) noexcept;

// The automation value of a linear amplitude stored by older project formats:
// 0 for non-finite or non-positive amplitudes, else the value of 20 log10(a) dB.
[[nodiscard]] double legacy_linear_amplitude_to_automation_value(double amplitude) noexcept;

} // namespace daw::core
