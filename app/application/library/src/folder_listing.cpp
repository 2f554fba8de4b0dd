/*
 * Lists one folder, or searches whole trees by name, and answers with sorted entries. Both ways
 * draw names from a FolderReader, skip those beginning with a dot, build their results through the
 * same helper and sort at the very end. The caps therefore act on the file system's order: when
 * one is met, the entries kept are the first ones read, not the first by name.
 */
#include "korvanel/library/folder_listing.hpp"

#include "file_extension.hpp"
#include "folder_reader.hpp"
#include "name_lower_case.hpp"

#include "daw/core/system_error_text.hpp"
#include "daw/core/utf8_text.hpp"
#include "daw/core/white_space.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <deque>

namespace korvanel::library {
namespace {

namespace fs = std::filesystem;

// Name and path are display text with bad bytes replaced, so for such a name the path may not lead
// back to the file. The extension comes from the raw bytes instead, which makes a damaged one
// count as none.
FsEntry entry_of(const fs::path& folder, std::string_view name, bool is_dir, std::uint64_t size) {
    FsEntry entry;
    entry.name = daw::core::lossy_utf8(name);
    entry.path = daw::core::lossy_utf8((folder / name).native());
    entry.is_dir = is_dir;
    if (!is_dir) {
        entry.size = size;
        entry.ext = lower_case_extension(name);
    }
    return entry;
}

} // namespace

std::expected<std::vector<FsEntry>, std::string> list_dir(const fs::path& folder) {
    FolderReader listing(folder);
    if (!listing) return std::unexpected(daw::core::system_error_text(listing.error()));
    std::vector<FsEntry> entries;
    while (entries.size() < kMaxListedEntries) {
        const auto entry = listing.next();
        if (!entry) break;
        const char* name = entry->name;
        if (name[0] == '.') continue;
        struct stat own {};
        // An entry that vanished since it was read is dropped. A link is judged by itself, so one
        // to a folder is listed as a file with the link's own size.
        if (!listing.own_status(name, own)) continue;
        const bool is_dir = S_ISDIR(own.st_mode);
        entries.push_back(entry_of(folder, name, is_dir, static_cast<std::uint64_t>(own.st_size)));
    }
    sort_fs_entries(entries);
    return entries;
}

// Walks breadth first through one queue shared by all roots: every root is read before any
// subfolder. Overlapping roots are not merged, so their matches appear once for each root.
std::vector<FsEntry> search_paths(const std::vector<fs::path>& roots, std::string_view query) {
    const std::string wanted = lower_case(daw::core::trim_white_space(query));
    std::vector<FsEntry> matches;
    // An empty text is found in every name, so a blank query would otherwise match everything.
    if (wanted.empty()) return matches;

    std::deque<fs::path> folders(roots.begin(), roots.end());
    std::size_t read = 0;
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.front());
        folders.pop_front();
        FolderReader listing(folder);
        if (!listing) continue;
        for (;;) {
            const auto entry = listing.next();
            if (!entry) break;
            // Tested with a further entry in hand, before it is counted. Both totals run across
            // all roots, not per folder.
            if (read == kMaxSearchedEntries || matches.size() == kMaxSearchMatches) {
                sort_fs_entries(matches);
                return matches;
            }
            // Hidden names and links count too, so the limit bounds the work done and not just the
            // useful part.
            ++read;
            const char* name = entry->name;
            if (name[0] == '.') continue;
            const FolderReader::Kind kind = listing.kind(*entry);
            // Links are neither matched nor entered, which keeps a link to a parent folder from
            // making the walk endless.
            if (kind == FolderReader::Kind::unreadable || kind == FolderReader::Kind::link) continue;
            const bool is_dir = kind == FolderReader::Kind::folder;
            // Queued before the name is tested, since a folder that does not match may hold
            // entries that do.
            if (is_dir) folders.push_back(folder / name);
            if (lower_case(daw::core::lossy_utf8(name)).find(wanted) == std::string::npos) continue;
            std::uint64_t size = 0;
            struct stat own {};
            // Status is asked for matching files alone; if that fails, the match stays with size
            // 0.
            if (!is_dir && listing.own_status(name, own)) size = static_cast<std::uint64_t>(own.st_size);
            matches.push_back(entry_of(folder, name, is_dir, size));
        }
    }
    sort_fs_entries(matches);
    return matches;
}

} // namespace korvanel::library
