#pragma once
// The file system calls that write collected media, behind one seam so tests
// can fail a chosen call (tests run as root, where permission bits never
// fail). Each answers 0 or the errno of the call that failed. `system()` makes
// the real calls; it keeps no state and serves any thread.

#include <filesystem>

namespace korvanel::project_media {

class MediaFileOperations {
public:
    virtual ~MediaFileOperations() = default;

    // One folder, 0777 before the umask; its parent must exist.
    virtual int make_folder(const std::filesystem::path& folder) = 0;
    // Creates `to` anew (never over an existing name, never through a
    // symbolic link) with the contents and permission bits of `from`; its
    // flush to disk may have begun, but only `sync` waits for it.
    virtual int copy_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Flushes a file or a folder's entries to disk.
    virtual int sync(const std::filesystem::path& path) = 0;
    // Moves `from` to `to` unless `to` exists (EEXIST), a symbolic link included.
    virtual int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

    [[nodiscard]] static MediaFileOperations& system();

protected:
    MediaFileOperations() = default;
    MediaFileOperations(const MediaFileOperations&) = default;
    MediaFileOperations& operator=(const MediaFileOperations&) = default;
};

} // namespace korvanel::project_media
