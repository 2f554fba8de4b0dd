#include "korvanel/playback/automation_compile.hpp"

#include "controller_expansion.hpp"
#include "track_selection.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <variant>

namespace korvanel::playback {

namespace {

using daw::core::CcCurveKind;
using daw::scheduler::CompiledAutomationTarget;
namespace automation_target = daw::scheduler::automation_target;

constexpr std::size_t kMaxSlotIndex = 255;

struct ResolvedTarget {
    CompiledAutomationTarget target;
    AutomationStepRule rule;
};

std::optional<ResolvedTarget> resolve_target(const project::Project& project, const project::AutomationTarget& target,
                                             const InstrumentSourceMap& instrument_sources,
                                             const TrackInputResolver& track_input) {
    if (target.kind == "gain" || target.kind == "pan") {
        const auto source = source_id_for_track(project, target.track_id, instrument_sources, track_input);
        if (!source) return std::nullopt;
        if (target.kind == "gain") return ResolvedTarget{automation_target::TrackGain{*source, target.track_id}, kTrackMixerStepRule};
        return ResolvedTarget{automation_target::TrackPan{*source, target.track_id}, kTrackMixerStepRule};
    }
    if (target.kind == "pluginParam" && target.param_id) {
        const auto plugin = plugin_param_source(project, target, instrument_sources);
        if (!plugin) return std::nullopt;
        return ResolvedTarget{automation_target::PluginParameter{plugin->source, plugin->slot, *target.param_id},
                              kPluginParameterStepRule};
    }
    return std::nullopt;
}

struct TimedPoint {
    double beat = 0.0;
    std::uint64_t sample = 0;
    double value = 0.0; // 0 ... 1
    CcCurveKind curve = CcCurveKind::Linear;
};

// The interpolated values of the segment a -> b through `emit(sample, value)`.
// Values move monotonically from a's value towards b's, so the distance from
// the last value kept only grows along the segment: the next step to keep is
// found by doubling the stride and then bisecting, which costs the logarithm
// of the steps skipped rather than the steps themselves. A segment of 10^9
// beats therefore costs no more than the values it keeps.
template <typename Emit>
void interpolate_segment(const TimedPoint& a, const TimedPoint& b, AutomationStepRule rule, Emit&& emit) {
    if (a.value == b.value || b.sample <= a.sample || b.curve == CcCurveKind::Hold) return;
    const std::uint64_t span = b.sample - a.sample;
    if (span <= rule.step_samples) return;
    const std::uint64_t last_step = (span - 1) / rule.step_samples; // steps j with a + j * step < b
    const double delta = b.value - a.value;
    const auto value_at = [&](std::uint64_t j) {
        const double t = static_cast<double>(j * rule.step_samples) / static_cast<double>(span);
        return daw::scheduler::shape_cc_fraction(b.curve, t) * delta + a.value;
    };
    double last = a.value;
    const auto moved = [&](std::uint64_t j) { return std::abs(value_at(j) - last) >= rule.minimum_change; };
    for (std::uint64_t j = 1; j <= last_step; ++j) {
        if (!moved(j)) {
            std::uint64_t below = j; // has not moved far enough
            std::uint64_t above = j;
            for (std::uint64_t stride = 1;; stride *= 2) {
                above = last_step - below > stride ? below + stride : last_step;
                if (moved(above)) break;
                if (above == last_step) return;
                below = above;
            }
            while (above - below > 1) {
                const std::uint64_t middle = below + (above - below) / 2;
                (moved(middle) ? above : below) = middle;
            }
            j = above;
        }
        last = value_at(j);
        emit(a.sample + j * rule.step_samples, last);
    }
}

// Merges the runs [bounds[i], bounds[i + 1]) of `events`, each sorted, into one
// sorted list; a tie keeps the earlier run first, as a stable sort would.
void merge_sorted_runs(std::vector<CompiledAutomationEvent>& events, std::vector<std::size_t> bounds) {
    const auto less = [](const CompiledAutomationEvent& a, const CompiledAutomationEvent& b) {
        return daw::scheduler::compare_automation_events(a, b) < 0;
    };
    std::vector<CompiledAutomationEvent> merged;
    while (bounds.size() > 2) {
        merged.clear();
        merged.reserve(events.size());
        std::vector<std::size_t> next{0};
        for (std::size_t i = 0; i + 1 < bounds.size(); i += 2) {
            const auto first = events.begin() + static_cast<std::ptrdiff_t>(bounds[i]);
            const auto middle = events.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]);
            const auto last = i + 2 < bounds.size() ? events.begin() + static_cast<std::ptrdiff_t>(bounds[i + 2]) : middle;
            std::merge(std::make_move_iterator(first), std::make_move_iterator(middle), std::make_move_iterator(middle),
                       std::make_move_iterator(last), std::back_inserter(merged), less);
            next.push_back(merged.size());
        }
        events.swap(merged);
        bounds = std::move(next);
    }
}

} // namespace

std::optional<daw::core::AudioSourceId> source_id_for_track(const project::Project& project, std::string_view track_id,
                                                            const InstrumentSourceMap& instrument_sources,
                                                            const TrackInputResolver& track_input) {
    for (const project::Track& track : project.model.tracks) {
        if (project::track_id(track) != track_id) continue;
        if (std::holds_alternative<project::AudioTrack>(track)) return track_input(track_id);
        if (std::holds_alternative<project::InstrumentTrack>(track)) {
            const auto source = instrument_sources.find(track_id);
            if (source == instrument_sources.end()) return std::nullopt;
            return source->second;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<PluginParamSource> plugin_param_source(const project::Project& project,
                                                     const project::AutomationTarget& target,
                                                     const InstrumentSourceMap& instrument_sources) {
    if (!target.plugin_instance_id) return std::nullopt;
    const std::string& instance_id = *target.plugin_instance_id;
    for (const project::Track& track : project.model.tracks) {
        const auto* instrument = std::get_if<project::InstrumentTrack>(&track);
        if (instrument == nullptr || instrument->id != target.track_id) continue;
        const auto source = instrument_sources.find(instrument->id);
        if (source == instrument_sources.end()) return std::nullopt;
        if (instrument->instrument && instrument->instrument->id == instance_id) {
            return PluginParamSource{source->second, daw::core::PluginSlotKind::instrument()};
        }
        const auto slot_index = [&](const std::vector<project::TrackPlugin>& slots) -> std::optional<std::uint8_t> {
            const auto it = std::find_if(slots.begin(), slots.end(),
                                         [&](const project::TrackPlugin& slot) { return slot.id == instance_id; });
            if (it == slots.end()) return std::nullopt;
            return static_cast<std::uint8_t>(std::min(static_cast<std::size_t>(it - slots.begin()), kMaxSlotIndex));
        };
        if (const auto index = slot_index(instrument->midi_processors)) {
            return PluginParamSource{source->second, daw::core::PluginSlotKind::midi_processor(*index)};
        }
        if (const auto index = slot_index(instrument->effects)) {
            return PluginParamSource{source->second, daw::core::PluginSlotKind::effect(*index)};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<CompiledAutomationEvent> compile_project_automation_events(const project::Project& project,
                                                                       const daw::transport::TempoMap& tempo_map,
                                                                       std::uint32_t sample_rate,
                                                                       const InstrumentSourceMap& instrument_sources,
                                                                       const TrackInputResolver& track_input) {
    std::vector<CompiledAutomationEvent> events;
    const project::Arrangement* arrangement = detail::active_arrangement(project.model);
    if (arrangement == nullptr) return events;
    std::vector<std::size_t> runs{0};
    std::vector<TimedPoint> points;
    for (const project::ArrangementClipsForTrack& entry : arrangement->clips_by_track) {
        for (const project::AutomationClip& clip : entry.automation_clips) {
            const auto resolved = resolve_target(project, clip.target, instrument_sources, track_input);
            if (!resolved) continue;
            points.clear();
            for (const project::AutomationPoint& point : clip.points) {
                if (point.beat >= 0.0 && point.beat <= clip.length_beats) {
                    points.push_back({point.beat, 0, detail::clamp_unit(point.value), detail::curve_from_text(point.curve)});
                }
            }
            if (points.empty()) continue;
            std::stable_sort(points.begin(), points.end(),
                             [](const TimedPoint& a, const TimedPoint& b) { return a.beat < b.beat; });
            for (TimedPoint& point : points) point.sample = tempo_map.beats_to_samples(sample_rate, clip.start_beat + point.beat);

            const auto emit = [&](std::uint64_t sample, double value) {
                events.push_back({resolved->target, sample, static_cast<float>(value)});
            };
            emit(points.front().sample, points.front().value);
            for (std::size_t i = 1; i < points.size(); ++i) {
                interpolate_segment(points[i - 1], points[i], resolved->rule, emit);
                emit(points[i].sample, points[i].value);
            }
            runs.push_back(events.size());
        }
    }
    // Each clip's events are already in sample order and share one target.
    merge_sorted_runs(events, std::move(runs));
    return events;
}

} // namespace korvanel::playback
