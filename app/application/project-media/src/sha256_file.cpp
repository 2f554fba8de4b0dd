/*
 * Reads a regular file to its end in blocks and returns the SHA-256 of its content as hex together
 * with the size. The size is counted from the reads, so it describes the same bytes as the hash
 * even if the file changes length meanwhile.
 */
#include "korvanel/project_media/sha256_file.hpp"

#include "korvanel/project_media/media_paths.hpp"

#include "korvanel/persistence/sha256_hex.hpp"

#include "daw/core/file_descriptor.hpp"
#include "daw/core/system_error_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace korvanel::project_media {
namespace {

// The most that one read takes, and all the buffer there is, whatever the size of the file.
constexpr std::size_t kHashBlockBytes = 65536;

std::string failed(std::string_view step, const std::filesystem::path& path, int error) {
    std::string text(step);
    text.append(" ").append(path_text(path)).append(": ").append(daw::core::system_error_text(error));
    return text;
}

} // namespace

std::expected<FileDigest, std::string> sha256_file(const std::filesystem::path& path) {
    // Without waiting at the open: a FIFO would block the caller until a
    // writer came, a device might never end; only a regular file is read.
    const daw::core::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return std::unexpected(failed("open", path, errno));
    struct stat status {};
    // Asks the open descriptor and not the path, so the file that was checked is the one read even
    // if the path is replaced in between.
    if (::fstat(file.get(), &status) != 0) return std::unexpected(failed("open", path, errno));
    // A folder fails as its read would.
    if (S_ISDIR(status.st_mode)) return std::unexpected(failed("read", path, EISDIR));
    if (!S_ISREG(status.st_mode)) return std::unexpected(failed("open", path, EINVAL));
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // Left uninitialised, since only the bytes a read has filled are passed to the hasher.
    const auto block = std::make_unique_for_overwrite<char[]>(kHashBlockBytes);
    persistence::Sha256Hasher hasher;
    FileDigest digest;
    for (;;) {
        const ssize_t got = ::read(file.get(), block.get(), kHashBlockBytes);
        if (got < 0) {
            // An interrupted read took no bytes, so repeating it loses nothing.
            if (errno == EINTR) continue;
            return std::unexpected(failed("read", path, errno));
        }
        // A short read just goes round again; zero alone means the end. An empty file stops here
        // at once, with size 0 and the hash of no bytes.
        if (got == 0) break;
        hasher.update(std::string_view(block.get(), static_cast<std::size_t>(got)));
        digest.size_bytes += static_cast<std::uint64_t>(got);
    }
    digest.hex = hasher.finish();
    return digest;
}

} // namespace korvanel::project_media
