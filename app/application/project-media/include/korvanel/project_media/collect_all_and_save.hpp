#pragma once
// Save-as with media: writes a project into the folder of `target` together
// with a copy of every outside file it uses, each copy checked by SHA-256 and
// the project's references pointed at the copies. The folder is added to,
// never replaced: its files, folders and links stay; new media go beside
// them through hidden temporaries that are verified, checked against what
// already sits at each destination (the same content is kept, other content
// refuses the collect) and renamed into place without replacing; the
// document named like `target` is replaced last, crash-safely (through a link
// to a file, the file). What sits in the document's place is looked at before
// any copy: anything but a regular file or a link to one refuses the collect
// ("write project document {path}: check target: {reason}"). A failure or
// cancellation before publishing leaves the folder as it was (temporaries and
// folders this call made removed); a failure while publishing leaves the old
// document in place and says so. Blocking; one collect at a time (the caller
// holds the project save gate); progress on the calling thread.

#include "korvanel/project_media/collect_cancel_flag.hpp"
#include "korvanel/project_media/collect_plan.hpp"
#include "korvanel/project_media/collect_progress.hpp"
#include "korvanel/project_media/media_file_operations.hpp"

#include "korvanel/audio_files/audio_roots.hpp"
#include "korvanel/project/project.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace korvanel::project_media {

struct CollectAllSaveResult {
    project::Project project{}; // as written, references rewritten
    CollectPlan plan{};         // as computed before copying
};

// Texts: "project path has no parent", "project directory has no parent",
// "project directory has no valid name", "project path has no file name",
// "collect aborted: {} media file(s) are missing", "collect cancelled",
// "copy item has no source path", "copy item has no destination path",
// "mapped item has no destination", "unsafe collect destination: {}",
// "copy {} -> {}: {}", "hash verification failed: {}",
// "collect destination exists with different content: {}", the texts of
// `sha256_file` and of the document encoder, system error texts, and the
// publishing texts, which name the step and what was left in place.
[[nodiscard]] std::expected<CollectAllSaveResult, std::string> collect_all_and_save(
    const std::filesystem::path& target, const project::Project& project, const audio_files::AudioRoots& roots,
    CollectProgressSink& progress, const CollectCancelFlag& cancel,
    MediaFileOperations& files = MediaFileOperations::system());

} // namespace korvanel::project_media
