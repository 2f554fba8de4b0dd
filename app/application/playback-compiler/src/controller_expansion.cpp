#include "controller_expansion.hpp"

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
    return CcCurveKind::Linear;
}

void sort_by_beat(std::vector<CcPoint>& points) {
    std::stable_sort(points.begin(), points.end(), [](const CcPoint& a, const CcPoint& b) { return a.beat < b.beat; });
}

std::uint16_t lane_value(project::MessageType type, double value) noexcept {
    const double limit = type == project::MessageType::PitchBend ? 16383.0 : 127.0;
    return static_cast<std::uint16_t>(std::clamp(std::round(value), 0.0, limit));
}

std::uint8_t automation_cc_value(double value) noexcept {
    return static_cast<std::uint8_t>(std::round(clamp_unit(value) * 127.0));
}

} // namespace

void append_clip_lane_values(const project::MidiClip& clip, std::vector<CcPoint>& scratch,
                             std::vector<LaneValue>& out) {
    const auto& lanes =
        clip.rendered_cc_lanes && !clip.rendered_cc_lanes->empty() ? *clip.rendered_cc_lanes : clip.cc_lanes;
    const double clip_end = clip.start_beat + clip.length_beats;
    for (const project::ClipCcLane& lane : lanes) {
        scratch.clear();
        for (const project::MidiCcEvent& event : lane.events) {
            if (event.beat >= 0.0 && event.beat <= clip.length_beats) {
                scratch.push_back({event.beat, static_cast<double>(event.value), core_curve(event.curve)});
            }
        }
        sort_by_beat(scratch);
        std::optional<std::uint16_t> last;
        daw::scheduler::expand_cc_points(scratch, [&](bool interpolated, double beat, double raw) {
            const std::uint16_t value = lane_value(lane.message_type, raw);
            if (interpolated && last == value) return;
            last = value;
            out.push_back(
                {limit_to_clip_end(clip.start_beat + beat, clip_end), lane.message_type, lane.cc_number, value});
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
    std::optional<std::uint8_t> last;
    std::size_t points_seen = 0; // interpolated values lead to scratch[points_seen]
    daw::scheduler::expand_cc_points(scratch, [&](bool interpolated, double beat, double raw) {
        const std::uint8_t value = automation_cc_value(raw);
        if (interpolated) {
            if (last == value || automation_cc_value(scratch[points_seen].value) == value) return;
        } else {
            ++points_seen;
        }
        last = value;
        out.push_back({limit_to_clip_end(clip.start_beat + beat, clip_end), value});
    });
}

std::uint8_t midi_cc_number(const project::AutomationTarget& target) noexcept {
    return static_cast<std::uint8_t>(target.cc_number.value_or(0) & 0x7F);
}

CcShadowRange shadow_range(const project::AutomationClip& clip, std::uint8_t channel) noexcept {
    return {clip.start_beat, clip.start_beat + clip.length_beats, midi_cc_number(clip.target), channel};
}

CcCurveKind curve_from_text(const std::optional<std::string>& curve) noexcept {
    if (!curve) return CcCurveKind::Linear;
    return daw::core::cc_curve_kind_from_name(*curve).value_or(CcCurveKind::Linear);
}

} // namespace korvanel::playback::detail
