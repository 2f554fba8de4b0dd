#pragma once
// Turns an audio file reference into the path of a file or folder that exists
// now, by its source word ("project", "app", "factory", "absolute", compared
// case-sensitively) against the given roots, with the basename fallbacks into
// the project's "audio" folder. Nothing is looked at for a path that holds a
// NUL ("audio file path contains a NUL character: {}"), an "absolute" one that
// is relative ("audio file path must be absolute: {}"), or one of another
// source that is absolute or climbs out of its folder through ".." ("audio
// file path leaves its folder: {}"), so no reference depends on the working
// folder or reaches outside the folder it names. A pure query of the file
// system on the calling thread: nothing is created, cached or logged. Every
// failure is AudioError::io_error with the text of the step that failed.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "daw/audio_api/audio_error.hpp"
#include "korvanel/audio_files/audio_roots.hpp"
#include "korvanel/project/audio_file_ref.hpp"

namespace korvanel::audio_files::audio_file_repo {

using daw::audio_api::AudioError;

[[nodiscard]] std::expected<std::filesystem::path, AudioError> resolve(const project::AudioFileRef& reference,
                                                                       const AudioRoots& roots);

// The path's last named component, the way paths are read component by
// component: separators and "." do not count; ".." or a root has no name.
[[nodiscard]] std::optional<std::filesystem::path> last_component(const std::filesystem::path& path);

// The item with the same last component as `path` in the project's "audio" folder.
[[nodiscard]] std::expected<std::filesystem::path, AudioError> resolve_basename_in_project(std::string_view path,
                                                                                           const AudioRoots& roots);

} // namespace korvanel::audio_files::audio_file_repo
