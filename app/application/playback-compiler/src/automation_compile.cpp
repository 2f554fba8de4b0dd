#include "korvanel/playback/automation_compile.hpp"

#include "controller_expansion.hpp"
#include "sorted_runs.hpp"
#include "track_selection.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace korvanel::playback {

namespace {

using daw::core::CcCurveKind;
using daw::scheduler::CompiledAutomationTarget;
namespace automation_target = daw::scheduler::automation_target;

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
        if (target.kind == "gain") {
            return ResolvedTarget{automation_target::TrackGain{*source, target.track_id}, kTrackMixerStepRule};
        }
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
// the last value kept only grows along the segment, and the next step to keep
// is the first one far enough from it. It is looked for where the previous gap
// predicts it, then by doubling strides and bisection, so a step costs a few
// evaluations on smooth curves and a log of the steps skipped at worst; a
// segment of 10^9 beats costs no more than the values it keeps.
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
    double above_value = 0.0; // the value at `above` below, once it has moved far enough
    const auto moved = [&](std::uint64_t j) {
        const double value = value_at(j);
        if (std::abs(value - last) < rule.minimum_change) return false;
        above_value = value;
        return true;
    };
    std::uint64_t kept = 0; // the step of `last`; 0 is the point a
    std::uint64_t gap = 1;
    while (kept < last_step) {
        // Steps in (kept, below] have not moved far enough; `above` has.
        std::uint64_t below = kept;
        std::uint64_t above = std::min(kept + gap, last_step);
        if (moved(above)) {
            // The gap may have shrunk a little.
            for (int back = 0; back < 2 && above - 1 > below; ++back) {
                if (!moved(above - 1)) {
                    below = above - 1;
                    break;
                }
                --above;
            }
        } else {
            if (above == last_step) return;
            for (std::uint64_t stride = 1;; stride *= 2) {
                below = above;
                above = last_step - below > stride ? below + stride : last_step;
                if (moved(above)) break;
                if (above == last_step) return;
            }
        }
        while (above - below > 1) {
            const std::uint64_t middle = below + (above - below) / 2;
            if (moved(middle)) {
                above = middle;
            } else {
                below = middle;
            }
        }
        last = above_value;
        emit(a.sample + above * rule.step_samples, last);
        gap = above - kept;
        kept = above;
    }
}

// One value of a clip, in the compact form in which the clips' values are
// merged before they become events.
struct TimedValue {
    std::uint64_t sample = 0;
    float value = 0.0F;
    std::uint32_t clip = 0;  // index of the clip's target
    std::uint32_t order = 0; // push order, the last sort key
};

// The rank of each clip's target: equal targets share a rank.
std::vector<std::uint32_t> target_ranks(const std::vector<CompiledAutomationTarget>& targets) {
    std::vector<std::uint32_t> order(targets.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto compare = [&](std::uint32_t a, std::uint32_t b) {
        return daw::scheduler::compare_automation_events({targets[a], 0, 0.0F}, {targets[b], 0, 0.0F});
    };
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; });
    std::vector<std::uint32_t> ranks(targets.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        ranks[order[i]] =
            i > 0 && compare(order[i - 1], order[i]) == 0 ? ranks[order[i - 1]] : static_cast<std::uint32_t>(i);
    }
    return ranks;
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
    for (const project::Track& track : project.model.tracks) {
        const auto* instrument = std::get_if<project::InstrumentTrack>(&track);
        if (instrument == nullptr || instrument->id != target.track_id) continue;
        const auto source = instrument_sources.find(instrument->id);
        if (source == instrument_sources.end()) return std::nullopt;
        const auto found = detail::find_plugin_slot(*instrument, *target.plugin_instance_id);
        if (!found) return std::nullopt;
        return PluginParamSource{source->second, found->kind};
    }
    return std::nullopt;
}

std::vector<CompiledAutomationEvent> compile_project_automation_events(const project::Project& project,
                                                                       const daw::transport::TempoMap& tempo_map,
                                                                       std::uint32_t sample_rate,
                                                                       const InstrumentSourceMap& instrument_sources,
                                                                       const TrackInputResolver& track_input) {
    const project::Arrangement* arrangement = detail::active_arrangement(project.model);
    if (arrangement == nullptr) return {};
    std::vector<CompiledAutomationTarget> targets; // one per clip that plays
    detail::RunBounds runs;                        // one per clip
    std::vector<TimedValue> values;
    std::vector<TimedPoint> points;
    for (const project::ArrangementClipsForTrack& entry : arrangement->clips_by_track) {
        for (const project::AutomationClip& clip : entry.automation_clips) {
            auto resolved = resolve_target(project, clip.target, instrument_sources, track_input);
            if (!resolved) continue;
            points.clear();
            for (const project::AutomationPoint& point : clip.points) {
                if (point.beat >= 0.0 && point.beat <= clip.length_beats) {
                    points.push_back(
                        {point.beat, 0, detail::clamp_unit(point.value), detail::curve_from_text(point.curve)});
                }
            }
            if (points.empty()) continue;
            std::stable_sort(points.begin(), points.end(),
                             [](const TimedPoint& a, const TimedPoint& b) { return a.beat < b.beat; });
            for (TimedPoint& point : points) {
                point.sample = tempo_map.beats_to_samples(sample_rate, clip.start_beat + point.beat);
            }

            const auto clip_index = static_cast<std::uint32_t>(targets.size());
            targets.push_back(std::move(resolved->target));
            const auto emit = [&](std::uint64_t sample, double value) {
                values.push_back(
                    {sample, static_cast<float>(value), clip_index, static_cast<std::uint32_t>(values.size())});
            };
            emit(points.front().sample, points.front().value);
            for (std::size_t i = 1; i < points.size(); ++i) {
                interpolate_segment(points[i - 1], points[i], resolved->rule, emit);
                emit(points[i].sample, points[i].value);
            }
            runs.close(values.size());
        }
    }

    // Each clip's values are already in sample order and share one target.
    const std::vector<std::uint32_t> ranks = target_ranks(targets);
    detail::sort_runs(values, runs, [&](const TimedValue& a, const TimedValue& b) {
        if (a.sample != b.sample) return a.sample < b.sample;
        if (ranks[a.clip] != ranks[b.clip]) return ranks[a.clip] < ranks[b.clip];
        return a.order < b.order;
    });

    std::vector<CompiledAutomationEvent> events;
    events.reserve(values.size());
    for (const TimedValue& value : values) events.push_back({targets[value.clip], value.sample, value.value});
    return events;
}

} // namespace korvanel::playback
