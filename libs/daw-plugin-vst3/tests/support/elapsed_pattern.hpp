#pragma once

namespace daw::plugin_vst3::testing {

// How a diagnostic shows an elapsed time ("0.5s", "12s"), as a regular expression.
inline constexpr const char* kElapsed = "[0-9]+(\\.[0-9]+)?s";

} // namespace daw::plugin_vst3::testing
