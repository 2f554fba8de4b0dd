#pragma once
// The audio file references a project uses, in one fixed visiting order: the
// audio clips of every arrangement (entry by entry), then the legacy clips of
// the audio tracks. `project_media_refs` lists each (source, path) pair once,
// at its first use and with that use's hash; `map_project_media_refs`
// replaces the whole reference of every clip whose pair is mapped;
// `find_missing_refs` keeps the references that do not resolve. Two
// references name the same medium when source and path are equal byte for
// byte; the hash never counts. Plain functions; any thread; none fails.

#include "korvanel/audio_files/audio_roots.hpp"
#include "korvanel/project/project.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvanel::project_media {

using project::AudioFileRef;

// (source, path): the identity of a medium.
using MediaKey = std::pair<std::string, std::string>;
[[nodiscard]] inline MediaKey media_key(const AudioFileRef& reference) { return {reference.source, reference.path}; }

// The reference each mapped medium's clips get instead, hash included.
using MediaRefMapping = std::map<MediaKey, AudioFileRef>;

[[nodiscard]] std::vector<AudioFileRef> project_media_refs(const project::Project& project);
void map_project_media_refs(project::Project& project, const MediaRefMapping& mapping);

// In input order, each medium at most once (its first reference decides);
// every resolution failure, whatever its cause, counts as missing.
[[nodiscard]] std::vector<AudioFileRef> find_missing_refs(const std::vector<AudioFileRef>& references,
                                                          const audio_files::AudioRoots& roots);

} // namespace korvanel::project_media
