#pragma once
// Controller values before they are encoded: the expanded values of a clip's
// controller lanes and of a "midiCc" automation clip at absolute project
// beats, the ranges in which automation clips shadow lane controllers, and the
// small rules both compiles share (curve names, clip-end limit, sort keys).
// The engine and wire byte layouts are applied by the callers, each in one
// place.

#include "korvanel/project/project.hpp"

#include "daw/core/curve_kind.hpp"
#include "daw/scheduler/cc_curve_expansion.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::playback::detail {

using daw::scheduler::CcPoint;

// One value of a clip lane: 0 ... 16383 for pitch bend, 0 ... 127 otherwise.
struct LaneValue {
    double beat = 0.0;
    project::MessageType type = project::MessageType::Cc;
    std::uint8_t cc_number = 0; // the lane's number, unmasked
    std::uint16_t value = 0;
};

// Appends the values of the clip's lanes (rendered lanes when there are any),
// lane after lane. `scratch` is reused between calls.
void append_clip_lane_values(const project::MidiClip& clip, std::vector<CcPoint>& scratch, std::vector<LaneValue>& out);

// One value of a "midiCc" automation clip, 0 ... 127.
struct AutomationCcValue {
    double beat = 0.0;
    std::uint8_t value = 0;
};

void append_midi_cc_automation_values(const project::AutomationClip& clip, std::vector<CcPoint>& scratch,
                                      std::vector<AutomationCcValue>& out);

// The controller a "midiCc" clip drives: its number & 0x7F, 0 when absent.
[[nodiscard]] std::uint8_t midi_cc_number(const project::AutomationTarget& target) noexcept;

// Where an automation clip takes a controller over from the lanes, ends
// included. The channel matters only on MIDI outputs.
struct CcShadowRange {
    double start = 0.0;
    double end = 0.0;
    std::uint8_t cc_number = 0;
    std::uint8_t channel = 0;

    [[nodiscard]] bool contains(double beat) const noexcept { return start <= beat && beat <= end; }
};

[[nodiscard]] CcShadowRange shadow_range(const project::AutomationClip& clip, std::uint8_t channel) noexcept;

// "hold", "exp", "expInv", "scurve"; anything else, or none, is linear.
[[nodiscard]] daw::core::CcCurveKind curve_from_text(const std::optional<std::string>& curve) noexcept;

// min(clip end, beat); the clip end for a beat that is not a number.
[[nodiscard]] inline double limit_to_clip_end(double beat, double clip_end) noexcept {
    if (std::isnan(beat)) return clip_end;
    return clip_end < beat ? clip_end : beat;
}

// clamp(value, 0, 1), with 0 for a value that is not a number.
[[nodiscard]] inline double clamp_unit(double value) noexcept {
    if (std::isnan(value)) return 0.0;
    return std::clamp(value, 0.0, 1.0);
}

// Beats compare with a beat that is not a number as +infinity, so sorting
// stays a strict weak order.
[[nodiscard]] inline double beat_sort_key(double beat) noexcept {
    return std::isnan(beat) ? std::numeric_limits<double>::infinity() : beat;
}

} // namespace korvanel::playback::detail
