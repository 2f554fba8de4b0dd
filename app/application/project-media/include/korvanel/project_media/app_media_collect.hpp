#pragma once
// Copies the application media a project uses (references with source "app",
// such as recorded takes) into the project's own "audio" folder under the same
// relative path, and answers which references may now point there (source
// "project", the same path and hash). Nothing is hashed unless a file already
// sits at the destination: then it is taken only when its size and SHA-256
// equal the source's (or when the source is gone). A copy goes to a hidden
// temporary, is flushed to disk and renamed into place without replacing,
// so a crash never leaves a truncated file that a later run would trust.
// A reference whose path is not a plain relative path is passed over. Never
// fails as a whole: a reference that cannot be collected is left out with one
// standard-error line. Blocking; one call per project at a time.

#include "korvanel/project_media/media_file_operations.hpp"

#include "korvanel/audio_files/audio_roots.hpp"
#include "korvanel/project/audio_file_ref.hpp"

#include "daw/core/json_write.hpp"

#include <filesystem>
#include <vector>

namespace korvanel::project_media {

namespace json = daw::core::json;

// JSON: "from", "to".
struct CollectedMediaEntry {
    project::AudioFileRef from{};
    project::AudioFileRef to{};

    bool operator==(const CollectedMediaEntry&) const = default;
};

void write_json(json::JsonWriter& writer, const CollectedMediaEntry& entry);

// In input order, each (source, path) once. A project path without a named
// parent folder (a root, or a bare file name) gives none. Lines:
// "[project-media] skip collect (source missing): {path} — {resolution error}",
// "[project-media] skip collect (mkdir failed): {folder} — {system error}",
// "[project-media] skip collect (copy failed): {source} → {destination} — {system error}",
// "[project-media] skip collect (destination differs): {destination} — {source}".
[[nodiscard]] std::vector<CollectedMediaEntry> collect_app_media_into_project(
    const std::filesystem::path& project_path, const std::vector<project::AudioFileRef>& references,
    const audio_files::AudioRoots& roots, MediaFileOperations& files = MediaFileOperations::system());

} // namespace korvanel::project_media
