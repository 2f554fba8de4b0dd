#include "collect_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvanel::project_media {

namespace fs = std::filesystem;

fs::path collect_temporary_beside(const fs::path& destination) {
    return destination.parent_path() /
           ("." + destination.filename().native() + ".collect-" + std::to_string(::getpid()) + ".tmp");
}

std::expected<void, int> create_missing_folders(MediaFileOperations& files, const fs::path& folder,
                                                std::vector<fs::path>& created) {
    fs::path prefix;
    for (const fs::path& element : folder) {
        if (element.empty()) continue;
        prefix /= element;
        struct stat info {};
        if (::stat(prefix.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return std::unexpected(ENOTDIR);
            continue;
        }
        if (errno != ENOENT) return std::unexpected(errno);
        if (const int error = files.make_folder(prefix); error != 0) return std::unexpected(error);
        created.push_back(prefix);
    }
    return {};
}

} // namespace korvanel::project_media
