/*
 * Chooses the hidden temporary name for a copy, clearing old leftovers on the way, and makes a
 * folder's missing components. The leftovers are recognised by taking a file name apart in the
 * same form the new name is put together, so the two must change together.
 */
#include "collect_files.hpp"

#include "daw/core/process_temporary.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvanel::project_media {

namespace fs = std::filesystem;

namespace {

// The writer mark in ".{name}.collect-{writer}.tmp".
std::optional<std::string_view> collect_temporary_writer(std::string_view entry, std::string_view name) {
    constexpr std::string_view infix = ".collect-";
    constexpr std::string_view suffix = ".tmp";
    // The strict comparison demands at least one character of mark and keeps the removals below
    // within bounds. For the name "a.wav", ".a.wav.collect-77.tmp" has 21 characters against a
    // minimum of 19 and yields "77".
    if (entry.size() <= 1 + name.size() + infix.size() + suffix.size() || entry.front() != '.') return std::nullopt;
    entry.remove_prefix(1);
    if (!entry.starts_with(name) || !entry.ends_with(suffix)) return std::nullopt;
    entry.remove_prefix(name.size());
    entry.remove_suffix(suffix.size());
    if (!entry.starts_with(infix)) return std::nullopt;
    return entry.substr(infix.size());
}

} // namespace

fs::path collect_temporary_beside(const fs::path& destination) {
    const std::string name = destination.filename().native();
    // A temporary whose writer still runs is kept, since another process may be copying into it.
    daw::core::remove_files_named(destination.parent_path(), [&](std::string_view entry) {
        const auto writer = collect_temporary_writer(entry, name);
        return writer && daw::core::writer_has_ended(*writer);
    });
    fs::path temporary = destination.parent_path() / ("." + name + ".collect-" + daw::core::process_writer_mark(::getpid()) + ".tmp");
    // One of this process id is a leftover of an earlier process that had it.
    ::unlink(temporary.c_str());
    return temporary;
}

std::expected<void, FolderFailure> create_missing_folders(MediaFileOperations& files, const fs::path& folder,
                                                          std::vector<fs::path>& created) {
    fs::path prefix;
    // For "/a/b" the prefixes are "/", "/a" and "/a/b"; a trailing separator gives an empty
    // element, which is skipped.
    for (const fs::path& element : folder) {
        if (element.empty()) continue;
        prefix /= element;
        struct stat info {};
        // Follows links, so a link to a folder passes as a folder.
        if (::stat(prefix.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return std::unexpected(FolderFailure{prefix, ENOTDIR});
            continue;
        }
        if (errno != ENOENT) return std::unexpected(FolderFailure{prefix, errno});
        if (const int error = files.make_folder(prefix); error != 0) {
            return std::unexpected(FolderFailure{prefix, error});
        }
        // Parents come before their children, and folders made before a later failure stay listed,
        // so the caller can remove them in reverse.
        created.push_back(prefix);
    }
    return {};
}

} // namespace korvanel::project_media
