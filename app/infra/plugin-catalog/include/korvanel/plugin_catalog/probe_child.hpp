#pragma once
// The probe child's side: asks the VST3 host to describe one bundle and prints
// the envelope on standard output as "\n", one compact JSON line and "\n".
// Answers 0 once the envelope is written, whatever the scan's outcome; 70 when
// the envelope could not be encoded and 74 when writing or flushing standard
// output failed, each after one line on standard error. The child dies with
// its parent's spawning thread, and leaves at once (1) when that parent is
// already gone. Main thread of a probe process, before anything else exists.

#include <string_view>

namespace korvanel::plugin_catalog {

inline constexpr int kProbeEnvelopeWritten = 0;
inline constexpr int kProbeEncodeFailed = 70;
inline constexpr int kProbeWriteFailed = 74;
inline constexpr int kProbeParentGone = 1;

// `bundle_path` is used byte for byte.
[[nodiscard]] int run_probe_child(std::string_view bundle_path);

} // namespace korvanel::plugin_catalog
