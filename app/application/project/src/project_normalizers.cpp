/*
 * Repairs the parts of a project model that have to agree with each other: the tempo and time
 * signature maps with their single values, crossfades with their clips, and mixer outputs with the
 * nodes that exist. Entries that cannot be used are dropped or cut to fit, without an error.
 * Project::migrate calls all three methods.
 */
#include "korvanel/project/project.hpp"

#include "korvanel/project/blank_text.hpp"

#include "daw/transport/tempo_map.hpp"
#include "daw/transport/time_signature_map.hpp"

#include <cmath>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace korvanel::project {
namespace {

struct ClipSpan {
    double start = 0.0;
    double end = 0.0;
};

// The smaller operand, ignoring one that is not a number.
double min_ignoring_nan(double a, double b) noexcept {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

// Keeps the crossfades that join two different, overlapping clips of this entry. List order is
// preserved, so the first usable one of a repeated pair wins.
void normalize_entry_crossfades(ArrangementClipsForTrack& entry) {
    // The keys are views of the clips' own id strings, so the clip list must not change while this
    // map is in use.
    std::unordered_map<std::string_view, ClipSpan> spans;
    spans.reserve(entry.audio_clips.size());
    for (const AudioClip& clip : entry.audio_clips) {
        // When two clips share an id, the span of the later one counts.
        spans.insert_or_assign(clip.id, ClipSpan{clip.start_beat, clip.start_beat + clip.length_beats});
    }
    std::set<std::pair<std::string, std::string>> pairs;
    std::vector<AudioClipCrossfade> kept;
    kept.reserve(entry.audio_crossfades.size());
    for (AudioClipCrossfade& crossfade : entry.audio_crossfades) {
        const auto left = spans.find(crossfade.left_clip_id);
        const auto right = spans.find(crossfade.right_clip_id);
        if (left == spans.end() || right == spans.end()) continue;
        if (crossfade.left_clip_id == crossfade.right_clip_id) continue;
        ClipSpan first = left->second;
        ClipSpan second = right->second;
        // Puts the earlier clip on the left, which the overlap below relies on. Equal starts keep
        // the given order.
        if (first.start > second.start) {
            std::swap(crossfade.left_clip_id, crossfade.right_clip_id);
            std::swap(first, second);
        }
        // The overlap is the smallest of the shared span and the two clip lengths. Clips from 0 to
        // 8 and from 6 to 10 give min(8, 10) - 6 = 2.
        const double overlap = min_ignoring_nan(
            min_ignoring_nan(min_ignoring_nan(first.end, second.end) - second.start, first.end - first.start),
            second.end - second.start);
        // The negated test also rejects a value that is not a number. Clips that only touch, 0 to
        // 4 and 4 to 8, overlap by 0 and lose their crossfade.
        if (!(std::isfinite(overlap) && overlap > 0.0)) continue;
        // The set holds copies of the ids, because the crossfade itself is moved away below.
        if (!pairs.emplace(crossfade.left_clip_id, crossfade.right_clip_id).second) continue;
        const double length = crossfade.length_beats;
        // With an overlap of 2, a length of 1.5 stays, while 5, 0 or a value that is not a number
        // becomes 2.
        if (!(std::isfinite(length) && length > 0.0) || length > overlap) crossfade.length_beats = overlap;
        kept.push_back(std::move(crossfade));
    }
    entry.audio_crossfades = std::move(kept);
}

} // namespace

void ProjectModel::normalize_tempo_maps() {
    // The single values feed the normalisers and are then set from the first point of each map.
    // Both results must hold at least one point for front() to be valid.
    tempo_map = daw::transport::normalize_tempo_points(tempo_map, static_cast<double>(bpm));
    time_signature_map = daw::transport::normalize_time_signature_points(time_signature_map, time_signature.numerator,
                                                                         time_signature.denominator);
    // The tempo normaliser keeps only tempos that fit a finite 32-bit float.
    bpm = static_cast<float>(tempo_map.front().bpm);
    time_signature = TimeSignature{.numerator = time_signature_map.front().numerator,
                                   .denominator = time_signature_map.front().denominator};
}

void ProjectModel::normalize_audio_crossfades() {
    for (Arrangement& arrangement : arrangements) {
        for (ArrangementClipsForTrack& entry : arrangement.clips_by_track) {
            if (!entry.audio_crossfades.empty()) normalize_entry_crossfades(entry);
        }
    }
}

void ProjectModel::normalize_mixer_routing() {
    std::unordered_set<std::string_view> nodes;
    nodes.insert(master_bus_id);
    for (const Track& track : tracks) {
        // MIDI tracks are not mixer nodes here, so an output stored for one is removed below.
        if (!std::holds_alternative<MidiTrack>(track)) nodes.insert(track_id(track));
    }
    for (const FolderBusTrack& bus : folder_buses) nodes.insert(bus.id);
    for (const BusTrack& bus : return_buses) nodes.insert(bus.id);
    std::erase_if(mixer_routing.outputs, [&](const auto& entry) {
        return !nodes.contains(entry.first) || is_blank_text(entry.second);
    });
}

} // namespace korvanel::project
