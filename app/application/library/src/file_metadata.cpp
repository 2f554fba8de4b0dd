/*
 * Reads modification time and size with a single stat call, so both describe the same moment.
 * Links are followed: a link reports its target, and a dangling one fails with the system's text.
 */
#include "korvanel/library/file_metadata.hpp"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include "daw/core/epoch_milliseconds.hpp"

namespace korvanel::library {

std::expected<FileMetadata, std::string> metadata(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
    return FileMetadata{
        .mtime_ms = daw::core::epoch_milliseconds(status.st_mtim.tv_sec, status.st_mtim.tv_nsec),
        .size = static_cast<std::uint64_t>(status.st_size),
    };
}

} // namespace korvanel::library
