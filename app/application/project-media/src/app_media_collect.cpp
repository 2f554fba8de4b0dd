#include "korvanel/project_media/app_media_collect.hpp"

#include "korvanel/project_media/media_paths.hpp"
#include "korvanel/project_media/project_media_refs.hpp"
#include "korvanel/project_media/sha256_file.hpp"

#include "collect_files.hpp"

#include "korvanel/audio_files/audio_file_repo.hpp"

#include "daw/core/diagnostic_line.hpp"
#include "daw/core/system_error_text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

namespace korvanel::project_media {
namespace {

namespace fs = std::filesystem;

void skip_line(std::string_view reason, const std::string& subject, const std::string& detail) {
    std::string line = "[project-media] skip collect (";
    line.append(reason).append("): ").append(subject).append(" — ").append(detail).append("\n");
    daw::core::print_diagnostic(line);
}

// Size first, so that files of different lengths are never read.
bool same_content(const fs::path& source, const fs::path& destination) {
    struct stat source_info {};
    struct stat destination_info {};
    if (::stat(source.c_str(), &source_info) != 0 || ::stat(destination.c_str(), &destination_info) != 0) return false;
    if (!S_ISREG(source_info.st_mode) || !S_ISREG(destination_info.st_mode)) return false;
    if (source_info.st_size != destination_info.st_size) return false;
    const auto source_digest = sha256_file(source);
    const auto destination_digest = sha256_file(destination);
    return source_digest && destination_digest && *source_digest == *destination_digest;
}

// A hidden temporary beside the destination, flushed, then renamed into
// place without replacing and the folder flushed; the errno of the failed step.
int copy_into_place(MediaFileOperations& files, const fs::path& source, const fs::path& destination) {
    const fs::path temporary = collect_temporary_beside(destination);
    int error = files.copy_file(source, temporary);
    if (error == 0) error = files.sync(temporary);
    if (error == 0) error = files.rename_no_replace(temporary, destination);
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    return files.sync(destination.parent_path());
}

// Whether the reference's file now sits at `destination`, writing the line
// that says why not.
bool collect_one(const project::AudioFileRef& reference, const fs::path& destination,
                 const audio_files::AudioRoots& roots, MediaFileOperations& files) {
    const auto source = audio_files::audio_file_repo::resolve(reference, roots);
    struct stat present {};
    if (::stat(destination.c_str(), &present) == 0) {
        // Without a source to compare with, what is there is all there is.
        if (!source || same_content(*source, destination)) return true;
        skip_line("destination differs", path_text(destination), path_text(*source));
        return false;
    }
    if (!source) {
        skip_line("source missing", reference.path, source.error().display());
        return false;
    }
    const fs::path folder = destination.parent_path();
    std::vector<fs::path> created;
    if (auto made = create_missing_folders(files, folder, created); !made) {
        skip_line("mkdir failed", path_text(made.error().folder), daw::core::system_error_text(made.error().error));
        return false;
    }
    if (const int error = copy_into_place(files, *source, destination); error != 0) {
        skip_line("copy failed", path_text(*source) + " → " + path_text(destination),
                  daw::core::system_error_text(error));
        return false;
    }
    return true;
}

} // namespace

void write_json(json::JsonWriter& writer, const CollectedMediaEntry& entry) {
    writer.begin_object();
    writer.field("from", entry.from);
    writer.field("to", entry.to);
    writer.end_object();
}

std::vector<CollectedMediaEntry> collect_app_media_into_project(const fs::path& project_path,
                                                                const std::vector<project::AudioFileRef>& references,
                                                                const audio_files::AudioRoots& roots,
                                                                MediaFileOperations& files) {
    std::vector<CollectedMediaEntry> entries;
    // A bare file name's folder would be the process's working folder, which
    // the project does not name.
    if (!project_path.has_relative_path() || project_path.parent_path().empty()) return entries;
    const fs::path target = project_path.parent_path() / "audio";

    std::set<MediaKey> seen;
    for (const project::AudioFileRef& reference : references) {
        if (reference.source != "app" || !seen.insert(media_key(reference)).second) continue;
        // Nothing is ever written outside the target folder.
        if (!is_plain_relative_path(reference.path)) continue;
        if (!collect_one(reference, target / reference.path, roots, files)) continue;
        entries.push_back({reference, project::AudioFileRef{"project", reference.path, reference.hash}});
    }
    return entries;
}

} // namespace korvanel::project_media
