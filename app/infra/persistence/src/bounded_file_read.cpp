#include "korvanel/persistence/bounded_file_read.hpp"

#include "korvanel/persistence/system_error_text.hpp"

#include "daw/core/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvanel::persistence {
namespace {

using daw::core::FileDescriptor;

std::unexpected<FileReadError> os_failure(int error) {
    return std::unexpected(FileReadError{error, system_error_text(error)});
}

} // namespace

std::string file_too_large(const OversizedFile& file) {
    std::string text = "file too large (";
    text += std::to_string(file.size);
    text += " bytes; max ";
    text += std::to_string(file.limit);
    text += ')';
    return text;
}

std::expected<std::string, FileReadError> read_bytes_with_size_cap(const std::filesystem::path& path,
                                                                   std::uint64_t limit, OversizedFileText refusal) {
    // Non-blocking, so that opening a FIFO returns at once instead of waiting
    // for a writer; anything but a regular file is then refused unread.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) return os_failure(errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return os_failure(errno);
    if (S_ISDIR(status.st_mode)) return os_failure(EISDIR);
    if (!S_ISREG(status.st_mode)) return std::unexpected(FileReadError{EINVAL, "not a regular file"});
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > limit) return std::unexpected(FileReadError{0, refusal(OversizedFile{size, limit, false})});

    // One byte past the size on opening, growing up to one byte past the
    // limit, so a file that grew meanwhile is seen and refused.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > limit) {
                return std::unexpected(FileReadError{0, refusal(OversizedFile{limit + 1, limit, true})});
            }
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, limit + 1)));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace korvanel::persistence
