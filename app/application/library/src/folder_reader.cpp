/*
 * Wraps an open directory stream for its whole life: the constructor opens it, next() steps
 * through it, and the destructor closes it. Status calls go through the same open folder, so they
 * keep working on it even if its path is renamed meanwhile.
 */
#include "folder_reader.hpp"

#include <fcntl.h>

#include <cerrno>
#include <string_view>

namespace korvanel::library {

FolderReader::FolderReader(const std::filesystem::path& folder) : listing_(::opendir(folder.c_str())) {
    if (listing_ == nullptr) error_ = errno;
}

FolderReader::~FolderReader() {
    if (listing_ != nullptr) ::closedir(listing_);
}

std::optional<FolderReader::Entry> FolderReader::next() noexcept {
    if (listing_ == nullptr) return std::nullopt;
    for (;;) {
        const dirent* entry = ::readdir(listing_);
        // The end and a read failure look alike here; error() keeps telling about the opening
        // alone.
        if (entry == nullptr) return std::nullopt;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        return Entry{entry->d_name, entry->d_type};
    }
}

FolderReader::Kind FolderReader::kind(const Entry& entry) const noexcept {
    switch (entry.type) {
    case DT_REG: return Kind::file;
    case DT_DIR: return Kind::folder;
    case DT_LNK: return Kind::link;
    // Some file systems give no type, so the entry's own status decides below.
    case DT_UNKNOWN: break;
    default: return Kind::other;
    }
    struct stat own {};
    if (!own_status(entry.name, own)) return Kind::unreadable;
    if (S_ISREG(own.st_mode)) return Kind::file;
    if (S_ISDIR(own.st_mode)) return Kind::folder;
    if (S_ISLNK(own.st_mode)) return Kind::link;
    return Kind::other;
}

// Needs a folder that was opened, since the descriptor is taken from the stream.
bool FolderReader::own_status(const char* name, struct stat& status) const noexcept {
    return ::fstatat(::dirfd(listing_), name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace korvanel::library
