/*
 * Decides which file a replacement should land on: the path itself when nothing is there or it is
 * a regular file, or the resolved file when it is a link to one. A refusal carries an errno value,
 * with 0 for "not a regular file".
 */
#include "daw/core/replacement_target.hpp"

#include "daw/core/system_error_text.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace daw::core {
namespace {

int refusal_of(mode_t mode) { return S_ISDIR(mode) ? EISDIR : 0; }

} // namespace

std::expected<std::filesystem::path, int> replacement_target(const std::filesystem::path& path) {
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) {
        if (errno == ENOENT) return path;
        return std::unexpected(errno);
    }
    if (S_ISREG(own.st_mode)) return path;
    if (!S_ISLNK(own.st_mode)) return std::unexpected(refusal_of(own.st_mode));
    struct stat led_to {};
    // A link to nothing would create a file wherever it points.
    if (::stat(path.c_str(), &led_to) != 0) return std::unexpected(errno == ENOENT ? 0 : errno);
    if (!S_ISREG(led_to.st_mode)) return std::unexpected(refusal_of(led_to.st_mode));
    // A rename onto the resolved path replaces the file and leaves the link standing.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::unexpected(errno);
    return std::filesystem::path(real.get());
}

std::string replacement_refusal_text(int error) {
    return error == 0 ? std::string("not a regular file") : system_error_text(error);
}

} // namespace daw::core
