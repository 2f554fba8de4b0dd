/*
 * Creates a folder with its missing parents and reports failure as the system's text instead of an
 * exception.
 */
#include "korvanel/library/ensure_dir.hpp"

#include <system_error>

namespace korvanel::library {

std::expected<void, std::string> ensure_dir(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // A folder that already exists sets no error, so repeated calls succeed.
    if (error) return std::unexpected(error.message());
    return {};
}

} // namespace korvanel::library
