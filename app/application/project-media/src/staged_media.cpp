/*
 * Brings media to their final names in stages, so that none is moved there before all copies were
 * verified. Copies are made and hashed under hidden temporary names, flushed, compared with what
 * already stands at the destinations and then renamed, and the methods have to be called in that
 * order with the folders made first. The list of staged items carries the state from one stage to
 * the next. The destructor clears up whatever did not reach its place.
 */
#include "staged_media.hpp"

#include "collect_files.hpp"

#include "korvanel/project_media/media_paths.hpp"
#include "korvanel/project_media/sha256_file.hpp"

#include "daw/core/system_error_text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace korvanel::project_media {
namespace {

namespace fs = std::filesystem;

using daw::core::system_error_text;

std::string copy_failure(const fs::path& source, const fs::path& destination, int error) {
    return "copy " + path_text(source) + " -> " + path_text(destination) + ": " + system_error_text(error);
}

std::string left_in_place(std::string text) {
    return text + " (the project document was not written; media already moved into place were kept)";
}

} // namespace

StagedMedia::~StagedMedia() {
    for (const Staged& item : staged_) {
        // An item whose destination already had the content was not moved either, so its temporary
        // goes here too.
        if (!item.moved) ::unlink(item.temporary.c_str());
    }
    // Folders that received media stay; rmdir refuses them.
    for (auto folder = created_folders_.rbegin(); folder != created_folders_.rend(); ++folder) {
        ::rmdir(folder->c_str());
    }
}

std::expected<void, std::string> StagedMedia::create_folders(const fs::path& folder) {
    // Folders made before a failure are already in the list, so the destructor can remove them.
    if (auto created = create_missing_folders(files_, folder, created_folders_); !created) {
        return std::unexpected("create folder " + path_text(created.error().folder) + ": " +
                               system_error_text(created.error().error));
    }
    return {};
}

std::expected<void, std::string> StagedMedia::stage(const fs::path& source, const fs::path& destination,
                                                    const std::string& content_hash) {
    // Recorded before the copy starts, so that a half-written temporary is removed as well when
    // the copy fails.
    Staged& item = staged_.emplace_back(Staged{source, destination, collect_temporary_beside(destination), content_hash});
    if (const int error = files_.copy_file(source, item.temporary); error != 0) {
        return std::unexpected(copy_failure(source, destination, error));
    }
    // Read back from the temporary and not from the source, which catches both a faulty copy and a
    // source that changed after planning.
    auto copied = sha256_file(item.temporary);
    if (!copied) return std::unexpected(std::move(copied.error()));
    if (copied->hex != content_hash) return std::unexpected("hash verification failed: " + path_text(source));
    return {};
}

// Apart from the copies, so that one file's flush overlaps the next one's
// copy and check.
std::expected<void, std::string> StagedMedia::flush() {
    // Has to come before publish: a rename that reached the disk ahead of the contents could leave
    // an incomplete file under the final name after a crash.
    for (const Staged& item : staged_) {
        if (const int error = files_.sync(item.temporary); error != 0) {
            return std::unexpected(copy_failure(item.source, item.destination, error));
        }
    }
    return {};
}

std::expected<void, std::string> StagedMedia::check_destinations() {
    for (Staged& item : staged_) {
        struct stat info {};
        // Looks at the entry itself, so a link whose target is gone is still found; stat would
        // report ENOENT and the name would pass as free.
        if (::lstat(item.destination.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;
            return std::unexpected("inspect " + path_text(item.destination) + ": " + system_error_text(errno));
        }
        // Never written through: a link, a folder or other content at the
        // final name refuses the collect.
        if (S_ISREG(info.st_mode)) {
            auto existing = sha256_file(item.destination);
            if (!existing) return std::unexpected(std::move(existing.error()));
            if (existing->hex == item.content_hash) {
                // publish then leaves that file alone, which lets a repeated collect into the same
                // target succeed.
                item.keep_existing = true;
                continue;
            }
        }
        return std::unexpected("collect destination exists with different content: " + path_text(item.destination));
    }
    return {};
}

std::expected<void, std::string> StagedMedia::publish() {
    std::set<fs::path> touched_folders;
    for (Staged& item : staged_) {
        if (item.keep_existing) continue;
        // A file that turned up after check_destinations makes the rename fail instead of being
        // replaced. Renames already done are not undone, and the error text says so.
        if (const int error = files_.rename_no_replace(item.temporary, item.destination); error != 0) {
            return std::unexpected(left_in_place("rename " + path_text(item.temporary) + " -> " +
                                                 path_text(item.destination) + ": " + system_error_text(error)));
        }
        // Tells the destructor that nothing is left under the temporary name.
        item.moved = true;
        touched_folders.insert(item.destination.parent_path());
    }
    // The new names live in their folders' entries, and each created folder
    // in its parent's.
    for (const fs::path& folder : created_folders_) touched_folders.insert(folder.parent_path());
    // A set, so a folder that received many files is flushed once, after all the renames.
    for (const fs::path& folder : touched_folders) {
        // The parent of a relative path such as "song" is empty and cannot be opened; "." names
        // the same folder.
        const fs::path flushed = folder.empty() ? fs::path(".") : folder;
        if (const int error = files_.sync(flushed); error != 0) {
            return std::unexpected(
                left_in_place("sync folder " + path_text(flushed) + ": " + system_error_text(error)));
        }
    }
    return {};
}

} // namespace korvanel::project_media
