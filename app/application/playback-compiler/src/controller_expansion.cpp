/*
 * Expands controller curves into single values at project beats, for the lanes of a MIDI clip and
 * for automation clips that drive a controller. Both paths keep the points inside the clip, sort
 * them by beat, pass them to the same curve expansion and shift the results by the clip's start.
 * They differ in the value range and in that automation turns down some interpolated values. The
 * small helpers settle the controller number, the shadowed range and the curve kind.
 */
#include "controller_expansion.hpp"
#include "sorted_runs.hpp"

#include <algorithm>
#include <cmath>

namespace korvanel::playback::detail {

namespace {

using daw::core::CcCurveKind;

CcCurveKind core_curve(project::CcCurveKind curve) noexcept {
    switch (curve) {
    case project::CcCurveKind::Linear:
        return CcCurveKind::Linear;
    case project::CcCurveKind::Hold:
        return CcCurveKind::Hold;
    case project::CcCurveKind::Exp:
        return CcCurveKind::Exp;
    case project::CcCurveKind::ExpInv:
        return CcCurveKind::ExpInv;
    case project::CcCurveKind::Scurve:
        return CcCurveKind::Scurve;
    }
    // Reached by a value outside the enumeration, which is treated as linear.
    return CcCurveKind::Linear;
}

// Points on the same beat keep their written order, so a jump from one value to another there is
// not reversed.
void sort_by_beat(std::vector<CcPoint>& points) {
    stable_sort_unless_sorted(points, [](const CcPoint& a, const CcPoint& b) { return a.beat < b.beat; });
}

// A lane's value rounded and limited to 0 ... 16383 for pitch bend, 0 ... 127 otherwise.
daw::scheduler::CcQuantizer lane_quantizer(project::MessageType type) noexcept {
    return {1.0, static_cast<std::uint16_t>(type == project::MessageType::PitchBend ? 16383 : 127)};
}

// A "midiCc" automation value 0 ... 1 as a controller value 0 ... 127.
constexpr daw::scheduler::CcQuantizer kAutomationCcQuantizer{127.0, 127};

} // namespace

void append_clip_lane_values(const project::MidiClip& clip, std::vector<CcPoint>& scratch,
                             std::vector<LaneValue>& out) {
    const auto& lanes =
        clip.rendered_cc_lanes && !clip.rendered_cc_lanes->empty() ? *clip.rendered_cc_lanes : clip.cc_lanes;
    const double clip_end = clip.start_beat + clip.length_beats;
    for (const project::ClipCcLane& lane : lanes) {
        // Each lane is a curve of its own; points left over from the previous lane would be joined
        // to it.
        scratch.clear();
        for (const project::MidiCcEvent& event : lane.events) {
            // Both ends count: in a clip of 4 beats, events at 0 and 4 stay and one at 4.5 is
            // dropped. A NaN beat fails the comparisons and is dropped too.
            if (event.beat >= 0.0 && event.beat <= clip.length_beats) {
                scratch.push_back({event.beat, static_cast<double>(event.value), core_curve(event.curve)});
            }
        }
        sort_by_beat(scratch);
        daw::scheduler::expand_cc_changes(
            scratch, lane_quantizer(lane.message_type), [&](bool, double beat, std::uint16_t value) {
                // Event beats are relative to the clip: beat 1.5 in a clip that starts at 8 is
                // written at 9.5.
                out.push_back(
                    {limit_to_clip_end(clip.start_beat + beat, clip_end), lane.message_type, lane.cc_number, value});
                return true;
            });
    }
}

void append_midi_cc_automation_values(const project::AutomationClip& clip, std::vector<CcPoint>& scratch,
                                      std::vector<AutomationCcValue>& out) {
    scratch.clear();
    for (const project::AutomationPoint& point : clip.points) {
        if (point.beat >= 0.0 && point.beat <= clip.length_beats) {
            scratch.push_back({point.beat, point.value, curve_from_text(point.curve)});
        }
    }
    sort_by_beat(scratch);
    const double clip_end = clip.start_beat + clip.length_beats;
    std::size_t points_seen = 0; // interpolated values lead to scratch[points_seen]
    daw::scheduler::expand_cc_changes(
        scratch, kAutomationCcQuantizer, [&](bool interpolated, double beat, std::uint16_t value) {
            // An interpolated value never arrives early at the segment's end value.
            if (!interpolated) {
                ++points_seen;
            } else if (kAutomationCcQuantizer(scratch[points_seen].value) == value) {
                // On a rise from 0 to 1, an interpolated 0.999 already rounds to 127. It is turned
                // down here, so that 127 is left to the end point itself.
                return false;
            }
            out.push_back({limit_to_clip_end(clip.start_beat + beat, clip_end), static_cast<std::uint8_t>(value)});
            return true;
        });
}

// Masking wraps larger numbers instead of limiting them: 200 becomes 72.
std::uint8_t midi_cc_number(const project::AutomationTarget& target) noexcept {
    return static_cast<std::uint8_t>(target.cc_number.value_or(0) & 0x7F);
}

// Holds the masked number, so it can be compared directly with the data byte of an encoded
// message.
CcShadowRange shadow_range(const project::AutomationClip& clip, std::uint8_t channel) noexcept {
    return {clip.start_beat, clip.start_beat + clip.length_beats, midi_cc_number(clip.target), channel};
}

CcCurveKind curve_from_text(const std::optional<std::string>& curve) noexcept {
    if (!curve) return CcCurveKind::Linear;
    return daw::core::cc_curve_kind_from_name(*curve).value_or(CcCurveKind::Linear);
}

} // namespace korvanel::playback::detail
