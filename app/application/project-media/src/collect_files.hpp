#pragma once
// The file steps both collects share: the hidden temporary a copy is made
// under beside its destination (".{name}.collect-{pid}.tmp"), and the creation
// of a folder's missing components one by one through the file-operation
// seam, so a caller knows which folders it made. One thread per call.

#include "korvanel/project_media/media_file_operations.hpp"

#include <expected>
#include <filesystem>
#include <vector>

namespace korvanel::project_media {

// The temporary's path, with nothing at it yet: the ones that processes no
// longer alive left for the same destination are removed first.
[[nodiscard]] std::filesystem::path collect_temporary_beside(const std::filesystem::path& destination);

// The folder that could not be looked at or made, and the errno.
struct FolderFailure {
    std::filesystem::path folder;
    int error = 0;
};

// Each missing component of `folder` made (0777 before the umask) and
// appended to `created`; an existing non-folder on the way is ENOTDIR. The
// first failure.
[[nodiscard]] std::expected<void, FolderFailure> create_missing_folders(MediaFileOperations& files,
                                                                        const std::filesystem::path& folder,
                                                                        std::vector<std::filesystem::path>& created);

} // namespace korvanel::project_media
