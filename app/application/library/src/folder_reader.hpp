#pragma once
// One folder's entries as the library reads them: "." and ".." left out, an
// entry's kind from the listing itself where the file system reports it (no
// call per entry), and an entry's own status (a link's, not its target's)
// relative to the open folder. Ends at the first entry that fails to read.
// One thread.

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace korvanel::library {

class FolderReader {
public:
    explicit FolderReader(const std::filesystem::path& folder);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Whether the folder could be opened; else `error()` is the errno.
    explicit operator bool() const noexcept { return listing_ != nullptr; }
    [[nodiscard]] int error() const noexcept { return error_; }

    enum class Kind : unsigned char { file, folder, link, other, unreadable };

    struct Entry {
        const char* name; // valid until the next call
        unsigned char type; // the listing's DT_* type, DT_UNKNOWN where it gives none
    };

    [[nodiscard]] std::optional<Entry> next() noexcept;
    [[nodiscard]] Kind kind(const Entry& entry) const noexcept;
    [[nodiscard]] bool own_status(const char* name, struct stat& status) const noexcept;

private:
    DIR* listing_;
    int error_ = 0;
};

} // namespace korvanel::library
