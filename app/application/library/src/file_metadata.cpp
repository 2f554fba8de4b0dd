#include "korvanel/library/file_metadata.hpp"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

namespace korvanel::library {

std::uint64_t epoch_milliseconds(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0) return 0;
    return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(nanoseconds) / 1000000;
}

std::expected<FileMetadata, std::string> metadata(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
    return FileMetadata{
        .mtime_ms = epoch_milliseconds(status.st_mtim.tv_sec, status.st_mtim.tv_nsec),
        .size = static_cast<std::uint64_t>(status.st_size),
    };
}

} // namespace korvanel::library
