/*
 * Renders chosen clips of one track to a WAV by cutting a copy of the project down to them and
 * passing it to the ordinary project render. The caller's project is never changed. The copy keeps
 * the one track, a default master and no return buses, and a selection that leaves nothing to play
 * is refused before any render starts. The render runs raw over the bounce's own beat range.
 */
#include "korvanel/mixdown/clip_bounce_render.hpp"

#include "korvanel/mixdown/content_end.hpp"
#include "korvanel/mixdown/mixdown_render.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <variant>

namespace korvanel::mixdown {

namespace {

using ClipIdSet = std::unordered_set<std::string_view>;

template <typename Clip>
void keep_selected(std::vector<Clip>& clips, const ClipIdSet& selected) {
    std::erase_if(clips, [&](const Clip& clip) { return !selected.contains(clip.id); });
}

// Whether the selection leaves the kept track anything to play.
bool has_selected_clips(const project::Project& reduced, const std::string& track_id) {
    const bool own = std::visit(
        [](const auto& track) {
            if constexpr (std::is_same_v<std::decay_t<decltype(track)>, project::MidiTrack>) {
                return false; // a MIDI track passes only through its arrangement entry
            } else {
                return !track.clips.empty();
            }
        },
        reduced.model.tracks.front());
    if (own) return true;
    // Only the active arrangement counts here, although the selection filter runs over every
    // arrangement.
    const project::Arrangement* arrangement = active_arrangement(reduced);
    if (arrangement == nullptr) return false;
    return std::ranges::any_of(arrangement->clips_by_track, [&](const project::ArrangementClipsForTrack& entry) {
        return entry.track_id == track_id && (!entry.midi_clips.empty() || !entry.audio_clips.empty());
    });
}

} // namespace

std::expected<project::Project, std::string> clip_bounce_project(const project::Project& project,
                                                                 const ClipBounce& bounce) {
    if (bounce.clip_ids.empty()) return std::unexpected(std::string("no clips selected for bounce"));
    const auto& tracks = project.model.tracks;
    // Passing this check also means the reduced project keeps at least one track, which
    // `has_selected_clips` relies on when it calls `front()`.
    if (std::ranges::none_of(tracks, [&](const project::Track& t) { return project::track_id(t) == bounce.track_id; })) {
        return std::unexpected("track " + bounce.track_id + " not found");
    }
    // The set holds views into `bounce.clip_ids`, so those strings must stay unchanged while it is
    // in use; an id listed twice counts once.
    const ClipIdSet selected(bounce.clip_ids.begin(), bounce.clip_ids.end());

    project::Project reduced = project;
    std::erase_if(reduced.model.tracks, [&](const project::Track& t) { return project::track_id(t) != bounce.track_id; });
    reduced.model.master_bus = project::BusTrack::default_master();
    reduced.model.return_buses.clear();
    for (project::Track& track : reduced.model.tracks) {
        std::visit(
            [&](auto& t) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(t)>, project::MidiTrack>) {
                    keep_selected(t.clips, selected);
                    // The return buses are gone from the copy, so no send may go on pointing at
                    // one.
                    t.sends.clear();
                    // A muted track can still be bounced.
                    t.mute = false;
                    t.solo = false;
                }
            },
            track);
    }
    for (project::Arrangement& arrangement : reduced.model.arrangements) {
        for (project::ArrangementClipsForTrack& entry : arrangement.clips_by_track) {
            keep_selected(entry.midi_clips, selected);
            keep_selected(entry.audio_clips, selected);
            entry.automation_clips.clear();
        }
    }
    if (!has_selected_clips(reduced, bounce.track_id)) {
        return std::unexpected(std::string("selected clips not found on track"));
    }
    return reduced;
}

OfflineRenderOptions clip_bounce_render_options(const ClipBounce& bounce) {
    // An explicit range keeps the length independent of where the clips end. Beats 4 to 8 with a
    // tail of -1.5 s give the range (4, 8) and no tail; the warm-up passes unchanged because
    // `write_wav` limits it to 0 to 10 s.
    return {std::pair{bounce.start_beat, bounce.end_beat}, std::max(bounce.tail_seconds, 0.0), bounce.warmup_seconds};
}

std::expected<MixdownOutcome, std::string> render_clips_raw_to_wav(
    const project::Project& project, const ClipBounce& bounce, daw::plugin_api::PluginHost& host,
    const audio_files::AudioRoots& roots, std::uint32_t sample_rate, const std::filesystem::path& output_path,
    const std::atomic<bool>& cancel, RenderClock& clock) {
    auto reduced = clip_bounce_project(project, bounce);
    if (!reduced) return std::unexpected(std::move(reduced.error()));
    // The empty braces pass no progress callback, and `true` selects the raw render, which neither
    // compiles nor applies automation.
    return render_project_to_wav(*reduced, host, roots, sample_rate, clip_bounce_render_options(bounce), output_path,
                                 cancel, {}, true, clock);
}

} // namespace korvanel::mixdown
