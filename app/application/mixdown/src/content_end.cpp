/*
 * Finds the beat where a project's last clip ends, over the active arrangement and the tracks' own
 * clips, muted tracks included; 0 means there is nothing to render.
 */
#include "korvanel/mixdown/content_end.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace korvanel::mixdown {

namespace {

template <typename Clip>
double latest_end(double end, std::span<const Clip> clips) {
    for (const Clip& clip : clips) {
        // A NaN or negative length counts as 0, so a clip at beat 6 with length -2 still ends at
        // 6.
        const double length = std::isnan(clip.length_beats) ? 0.0 : std::max(clip.length_beats, 0.0);
        // With `end` as the first argument, a NaN start leaves it unchanged.
        end = std::max(end, clip.start_beat + length);
    }
    return end;
}

} // namespace

const project::Arrangement* active_arrangement(const project::Project& project) {
    for (const project::Arrangement& arrangement : project.model.arrangements) {
        if (arrangement.id == project.model.active_arrangement_id) return &arrangement;
    }
    // Callers must handle null, which means that no arrangement has the active id.
    return nullptr;
}

double content_end_beats(const project::Project& project) {
    double end = 0.0;
    if (const project::Arrangement* arrangement = active_arrangement(project)) {
        for (const project::ArrangementClipsForTrack& entry : arrangement->clips_by_track) {
            end = latest_end<project::MidiClip>(end, entry.midi_clips);
            end = latest_end<project::AudioClip>(end, entry.audio_clips);
        }
    }
    for (const project::Track& track : project.model.tracks) {
        std::visit([&end](const auto& t) { end = latest_end(end, std::span(t.clips)); }, track);
    }
    return end;
}

} // namespace korvanel::mixdown
