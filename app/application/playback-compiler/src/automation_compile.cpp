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

// The distinct targets of the clips that play in compare_automation_targets
// order, targets that compare equal by first use; for each clip the index of
// its target there.
struct TargetTable {
    std::vector<CompiledAutomationTarget> targets;
    std::vector<std::uint32_t> index_of_clip;
};

TargetTable target_table(std::vector<CompiledAutomationTarget>&& clip_targets) {
    const std::vector<std::uint32_t> ranks = daw::scheduler::automation_target_ranks(clip_targets);
    std::vector<std::uint32_t> order(clip_targets.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return ranks[a] < ranks[b]; });
    TargetTable table;
    table.index_of_clip.resize(clip_targets.size());
    std::size_t group = 0; // the first table entry of the current rank
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint32_t clip = order[i];
        if (i > 0 && ranks[order[i - 1]] != ranks[clip]) group = table.targets.size();
        const auto first = table.targets.begin() + static_cast<std::ptrdiff_t>(group);
        const auto found = std::find(first, table.targets.end(), clip_targets[clip]);
        table.index_of_clip[clip] = static_cast<std::uint32_t>(found - table.targets.begin());
        if (found == table.targets.end()) table.targets.push_back(std::move(clip_targets[clip]));
    }
    return table;
}

// A clip that plays: its points inside the clip, sorted, at their samples.
struct PlayingClip {
    AutomationStepRule rule;
    std::vector<TimedPoint> points;
};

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

CompiledAutomation compile_project_automation_events(const project::Project& project,
                                                     const daw::transport::TempoMap& tempo_map,
                                                     std::uint32_t sample_rate,
                                                     const InstrumentSourceMap& instrument_sources,
                                                     const TrackInputResolver& track_input) {
    const project::Arrangement* arrangement = detail::active_arrangement(project.model);
    if (arrangement == nullptr) return {};
    std::vector<CompiledAutomationTarget> clip_targets; // one per clip that plays
    std::vector<PlayingClip> clips;
    for (const project::ArrangementClipsForTrack& entry : arrangement->clips_by_track) {
        for (const project::AutomationClip& clip : entry.automation_clips) {
            auto resolved = resolve_target(project, clip.target, instrument_sources, track_input);
            if (!resolved) continue;
            PlayingClip playing{resolved->rule, {}};
            for (const project::AutomationPoint& point : clip.points) {
                if (point.beat >= 0.0 && point.beat <= clip.length_beats) {
                    playing.points.push_back(
                        {point.beat, 0, detail::clamp_unit(point.value), detail::curve_from_text(point.curve)});
                }
            }
            if (playing.points.empty()) continue;
            std::stable_sort(playing.points.begin(), playing.points.end(),
                             [](const TimedPoint& a, const TimedPoint& b) { return a.beat < b.beat; });
            for (TimedPoint& point : playing.points) {
                point.sample = tempo_map.beats_to_samples(sample_rate, clip.start_beat + point.beat);
            }
            clip_targets.push_back(std::move(resolved->target));
            clips.push_back(std::move(playing));
        }
    }
    TargetTable table = target_table(std::move(clip_targets));

    // Target by target in table order; a target's clips in list order, merged
    // by sample when there are several.
    std::vector<std::uint32_t> clip_order(clips.size());
    for (std::uint32_t c = 0; c < clip_order.size(); ++c) clip_order[c] = c;
    std::stable_sort(clip_order.begin(), clip_order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return table.index_of_clip[a] < table.index_of_clip[b];
    });
    std::vector<CompiledAutomationEvent> values;
    std::vector<CompiledAutomationEvent> merged;
    detail::RunBounds runs; // one per clip of the target
    for (std::size_t i = 0; i < clip_order.size();) {
        const std::uint32_t target = table.index_of_clip[clip_order[i]];
        const std::size_t start = values.size();
        runs.clear();
        for (; i < clip_order.size() && table.index_of_clip[clip_order[i]] == target; ++i) {
            const PlayingClip& clip = clips[clip_order[i]];
            const auto emit = [&](std::uint64_t sample, double value) {
                values.push_back({sample, target, static_cast<float>(value)});
            };
            emit(clip.points.front().sample, clip.points.front().value);
            for (std::size_t p = 1; p < clip.points.size(); ++p) {
                interpolate_segment(clip.points[p - 1], clip.points[p], clip.rule, emit);
                emit(clip.points[p].sample, clip.points[p].value);
            }
            runs.close(values.size() - start);
        }
        if (runs.bounds().size() > 2) {
            merged.assign(values.begin() + static_cast<std::ptrdiff_t>(start), values.end());
            detail::merge_sorted_runs(merged, runs, [](const CompiledAutomationEvent& x, const CompiledAutomationEvent& y) {
                return x.sample < y.sample;
            });
            std::copy(merged.begin(), merged.end(), values.begin() + static_cast<std::ptrdiff_t>(start));
        }
    }
    return {std::move(table.targets), std::move(values)};
}

} // namespace korvanel::playback
