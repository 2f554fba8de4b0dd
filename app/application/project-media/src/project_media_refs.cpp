/*
 * Lists and rewrites the media references held by a project's audio clips, and picks out those
 * that do not resolve. Listing and rewriting share one walk over the clips and compare by
 * media_key, so a reference that was listed can also be remapped wherever it occurs.
 */
#include "korvanel/project_media/project_media_refs.hpp"

#include "korvanel/audio_files/audio_file_repo.hpp"

#include <set>
#include <variant>

namespace korvanel::project_media {
namespace {

// Every audio clip of the project in the visiting order: arrangements first,
// then the legacy clips of the audio tracks.
template <typename ProjectRef, typename Visit>
void for_each_audio_clip(ProjectRef& project, Visit&& visit) {
    // `auto&` takes on the project's constness, so the same walk serves the read-only listing and
    // the rewriting.
    for (auto& arrangement : project.model.arrangements) {
        for (auto& entry : arrangement.clips_by_track) {
            for (auto& clip : entry.audio_clips) visit(clip);
        }
    }
    for (auto& track : project.model.tracks) {
        if (auto* audio = std::get_if<project::AudioTrack>(&track)) {
            for (auto& clip : audio->clips) visit(clip);
        }
    }
}

} // namespace

std::vector<AudioFileRef> project_media_refs(const project::Project& project) {
    std::vector<AudioFileRef> references;
    std::set<MediaKey> seen;
    for_each_audio_clip(project, [&](const project::AudioClip& clip) {
        // The first clip with a key supplies the reference, and the visiting order is kept; the
        // collect plan depends on that order when it chooses the owner of a content.
        if (seen.insert(media_key(clip.audio_file)).second) references.push_back(clip.audio_file);
    });
    return references;
}

void map_project_media_refs(project::Project& project, const MediaRefMapping& mapping) {
    if (mapping.empty()) return;
    for_each_audio_clip(project, [&](project::AudioClip& clip) {
        // A key without an entry leaves the clip alone, and a replaced reference is not looked up
        // again.
        if (const auto found = mapping.find(media_key(clip.audio_file)); found != mapping.end()) {
            clip.audio_file = found->second;
        }
    });
}

std::vector<AudioFileRef> find_missing_refs(const std::vector<AudioFileRef>& references,
                                            const audio_files::AudioRoots& roots) {
    std::vector<AudioFileRef> missing;
    std::set<MediaKey> seen;
    for (const AudioFileRef& reference : references) {
        if (!seen.insert(media_key(reference)).second) continue;
        // Resolving is the whole test here. A file that resolves but cannot be read is not listed,
        // whereas build_collect_plan_for_target counts it as missing.
        if (!audio_files::audio_file_repo::resolve(reference, roots)) missing.push_back(reference);
    }
    return missing;
}

} // namespace korvanel::project_media
