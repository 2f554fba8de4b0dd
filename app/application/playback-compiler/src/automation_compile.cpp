/*
 * Compiles the automation clips of the active arrangement into one list of values at sample
 * positions, each tagged with an index into a table of targets. A clip first has its target
 * resolved to an engine target and a step rule, then its points filtered, sorted and timed; a clip
 * without a target or without points is dropped. The table is built before the values, because
 * they carry its indices. Clip list, clip targets and the table's per-clip indices run in
 * parallel: one position means the same clip in each.
 */
#include "korvanel/playback_compiler/automation_compile.hpp"

#include "korvanel/playback_compiler/playback_content_hash.hpp"

#include "automation_segment_steps.hpp"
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

// An insert of an audio track sits in the chain of the track's input, where
// the live engine and the offline mixer both look for it.
std::optional<PluginParamSource> audio_insert_source(const project::Project& project,
                                                     const project::AutomationTarget& target,
                                                     const TrackInputResolver& track_input) {
    // The slot search below dereferences the instance id, so a target without one has to leave
    // here.
    if (!target.plugin_instance_id) return std::nullopt;
    for (const project::Track& track : project.model.tracks) {
        const auto* audio = std::get_if<project::AudioTrack>(&track);
        if (audio == nullptr || audio->id != target.track_id) continue;
        const auto& effects = audio->effects;
        const auto found = std::find_if(effects.begin(), effects.end(), [&](const project::TrackPlugin& slot) {
            return slot.id == *target.plugin_instance_id;
        });
        // The first audio track with the id decides: a missing slot ends the search instead of
        // trying a later track.
        if (found == effects.end()) return std::nullopt;
        // The slot index has eight bits; the clamp holds larger positions at 255, where a plain
        // cast would turn 256 into 0.
        const auto index = static_cast<std::uint8_t>(std::min<std::ptrdiff_t>(found - effects.begin(), 255));
        return PluginParamSource{track_input(audio->id), daw::core::PluginSlotKind::effect(index)};
    }
    return std::nullopt;
}

// The engine's form of a clip's target, with the rule that sets how finely its segments are
// stepped.
struct ResolvedTarget {
    CompiledAutomationTarget target;
    AutomationStepRule rule;
};

// Gain and pan need only the track's source, while a plug-in parameter also needs the slot that
// holds the instance. None makes the caller drop the whole clip.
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
        // The two lookups look at different track kinds, instrument tracks here and audio tracks
        // next, so the second runs only when the first found nothing.
        auto plugin = plugin_param_source(project, target, instrument_sources);
        if (!plugin) plugin = audio_insert_source(project, target, track_input);
        if (!plugin) return std::nullopt;
        return ResolvedTarget{automation_target::PluginParameter{plugin->source, plugin->slot, *target.param_id},
                              kPluginParameterStepRule};
    }
    // Reached by other kinds, such as "midiCc", and by a "pluginParam" target that names no
    // parameter.
    return std::nullopt;
}

// A point in the form interpolate_segment reads. The beat counts from the clip's start, the sample
// from the project's; the sample stays 0 until the points are sorted. The curve shapes the segment
// that ends at this point, not the one that begins here.
struct TimedPoint {
    double beat = 0.0;
    std::uint64_t sample = 0;
    double value = 0.0; // 0 ... 1
    CcCurveKind curve = CcCurveKind::Linear;
};

// The distinct targets of the clips that play in compare_automation_targets
// order, targets that compare equal by first use; for each clip the index of
// its target there.
struct TargetTable {
    std::vector<CompiledAutomationTarget> targets;
    std::vector<std::uint32_t> index_of_clip;
};

// Sorts the clips by target rank, then looks for each target among the table entries of its own
// rank, since an equal rank alone does not make two targets equal. With ranks 1, 0, 1 and equal
// targets on the first and third clip, the clips are visited as 1, 0, 2, the table gets two
// entries and index_of_clip becomes 1, 0, 1.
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
        // Taken before the push, which may move the table and invalidate the iterator. For a
        // target not found, the distance to the end is the index its new entry is about to get.
        table.index_of_clip[clip] = static_cast<std::uint32_t>(found - table.targets.begin());
        if (found == table.targets.end()) table.targets.push_back(std::move(clip_targets[clip]));
    }
    return table;
}

// A clip that plays: its points inside the clip, sorted, at their samples.
struct PlayingClip {
    // Points into the project passed to the compile, which must outlive this; only the cache key
    // reads it.
    const project::AutomationClip* clip = nullptr;
    AutomationStepRule rule;
    // Never empty once the clip is in the list, which clip_values relies on when it reads the
    // first point.
    std::vector<TimedPoint> points;
};

// Every point's value, and between two points the values of the segment.
void clip_values(const PlayingClip& clip, std::vector<CompiledClipValue>& out) {
    const auto emit = [&](std::uint64_t sample, double value) { out.push_back({sample, static_cast<float>(value)}); };
    emit(clip.points.front().sample, clip.points.front().value);
    for (std::size_t p = 1; p < clip.points.size(); ++p) {
        // Yields only samples strictly between the two points, so the point emitted next follows
        // them in order. A hold segment yields nothing and the value jumps at its second point.
        detail::interpolate_segment(clip.points[p - 1], clip.points[p], clip.rule, emit);
        emit(clip.points[p].sample, clip.points[p].value);
    }
}

// A clip's values are compiled from the clip and its step rule alone.
CompileKey clip_key(const PlayingClip& clip) {
    // The rule's fields go into the key because they decide which interpolated values are kept.
    ContentHasher h;
    h.add(automation_clip_hash(*clip.clip));
    h.add(clip.rule.step_samples);
    h.add(clip.rule.minimum_change);
    const ContentHash hash = h.finish();
    return {hash.low, hash.high};
}

// At least as many values as the clips give: every point, and on a segment
// at most one step per `minimum_change` of its values (each kept step moves
// that far from the last one, one way), or its steps when there are fewer.
std::size_t value_count_bound(const std::vector<PlayingClip>& clips) {
    // Used only to reserve memory. For a segment of 1000 samples from 0 to 1, with a step of 100
    // and a minimum change of 0.25, there are 10 steps and 4 + 2 changes, so it adds 6.
    std::size_t bound = 0;
    for (const PlayingClip& clip : clips) {
        bound += clip.points.size();
        for (std::size_t p = 1; p < clip.points.size(); ++p) {
            const TimedPoint& a = clip.points[p - 1];
            const TimedPoint& b = clip.points[p];
            // Such a segment has no steps, and the unsigned subtraction below would wrap if the
            // samples ran backwards.
            if (b.sample <= a.sample) continue;
            const std::uint64_t steps = (b.sample - a.sample) / clip.rule.step_samples;
            const double changes = std::abs(b.value - a.value) / clip.rule.minimum_change + 2.0;
            // The smaller number is picked before the cast, so a huge quotient from a tiny minimum
            // change gives way to the step count.
            bound += static_cast<std::size_t>(std::min(static_cast<double>(steps), changes));
        }
    }
    return bound;
}

} // namespace

// The first track with the id decides, whatever its kind: an audio track asks the resolver, an
// instrument track the source map, and any other kind has no source.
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

// Considers instrument tracks only; resolve_target falls back to audio inserts when this finds
// nothing. Both an entry in the source map and a slot with the instance id are required.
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
                                                     const TrackInputResolver& track_input, CompileCache* cache) {
    const project::Arrangement* arrangement = detail::active_arrangement(project.model);
    if (arrangement == nullptr) return {};
    std::vector<CompiledAutomationTarget> clip_targets; // one per clip that plays
    std::vector<PlayingClip> clips;
    for (const project::ArrangementClipsForTrack& entry : arrangement->clips_by_track) {
        for (const project::AutomationClip& clip : entry.automation_clips) {
            auto resolved = resolve_target(project, clip.target, instrument_sources, track_input);
            if (!resolved) continue;
            PlayingClip playing{&clip, resolved->rule, {}};
            for (const project::AutomationPoint& point : clip.points) {
                // Both clip edges count as inside: in a clip of 4 beats, points at 0 and 4 stay
                // while -1 and 5 go. A beat that is not a number fails the comparison and goes
                // too.
                if (point.beat >= 0.0 && point.beat <= clip.length_beats) {
                    playing.points.push_back(
                        {point.beat, 0, detail::clamp_unit(point.value), detail::curve_from_text(point.curve)});
                }
            }
            if (playing.points.empty()) continue;
            // The stable order keeps points at one beat in list order, so their values are emitted
            // in that order as well.
            detail::stable_sort_unless_sorted(playing.points,
                                              [](const TimedPoint& a, const TimedPoint& b) { return a.beat < b.beat; });
            for (TimedPoint& point : playing.points) {
                // With a clip start of 8, a point at 1.5 is converted at project beat 9.5.
                point.sample = tempo_map.beats_to_samples(sample_rate, clip.start_beat + point.beat);
            }
            // This push and the next belong together; skipping one would shift the target of each
            // later clip.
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
    values.reserve(value_count_bound(clips));
    std::vector<CompiledAutomationEvent> merged;
    std::vector<CompiledAutomationEvent> scratch; // for merging `merged`
    std::vector<CompiledClipValue> compiled;      // one clip's values
    detail::RunBounds runs; // one per clip of the target
    // Only the inner loop advances the position. Its condition holds on entry, so each outer pass
    // consumes at least one clip and finishes one target.
    for (std::size_t i = 0; i < clip_order.size();) {
        const std::uint32_t target = table.index_of_clip[clip_order[i]];
        const std::size_t start = values.size();
        runs.clear();
        for (; i < clip_order.size() && table.index_of_clip[clip_order[i]] == target; ++i) {
            const PlayingClip& clip = clips[clip_order[i]];
            const std::vector<CompiledClipValue>* found = nullptr;
            CompileKey key;
            if (cache != nullptr) {
                key = clip_key(clip);
                found = cache->find_clip(key);
            }
            if (found == nullptr) {
                // clip_values appends, so the previous clip's values have to go first.
                compiled.clear();
                clip_values(clip, compiled);
                found = cache != nullptr ? &cache->store_clip(key, compiled) : &compiled;
            }
            // The target index is added here, not stored with the clip's values, so cached values
            // stay usable when the table's order changes. They are copied out at once because the
            // next uncached clip overwrites the shared buffer.
            for (const CompiledClipValue& value : *found) values.push_back({value.sample, target, value.value});
            // Bounds count from the target's first value, matching the copy that is merged below:
            // runs of 3 and 2 values close at 3 and 5.
            runs.close(values.size() - start);
        }
        // More than two bounds means at least two runs; a single clip's values are already in
        // sample order.
        if (runs.bounds().size() > 2) {
            merged.assign(values.begin() + static_cast<std::ptrdiff_t>(start), values.end());
            detail::merge_sorted_runs(
                merged, runs,
                [](const CompiledAutomationEvent& x, const CompiledAutomationEvent& y) { return x.sample < y.sample; },
                scratch);
            // Merging only reorders, so the result fits exactly over the range it was copied from.
            std::copy(merged.begin(), merged.end(), values.begin() + static_cast<std::ptrdiff_t>(start));
        }
    }
    return {std::move(table.targets), std::move(values)};
}

} // namespace korvanel::playback
