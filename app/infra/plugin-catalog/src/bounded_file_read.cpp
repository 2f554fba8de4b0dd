/*
 * Opens the file once and checks its kind and size through that descriptor, then reads until end
 * of file, because the size fstat gives may be outdated by the time the bytes arrive.
 */
#include "bounded_file_read.hpp"

#include "unique_fd.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvanel::plugin_catalog {

BoundedRead read_file_bounded(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return {};
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > max_bytes) return {BoundedRead::Status::too_large, {}, size};

    // The extra byte leaves room for the final read that returns 0, so a file that kept its size
    // needs no regrowth.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > max_bytes) return {BoundedRead::Status::too_large, {}, filled};
            // Growth stops one byte past the limit, and filling that byte proves the file too
            // large. With a limit of 10 and 3 bytes reported, the buffer goes 4, 8, 11.
            bytes.resize(std::min<std::uint64_t>(bytes.size() * 2, max_bytes + 1));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return {BoundedRead::Status::read, std::move(bytes), filled};
}

} // namespace korvanel::plugin_catalog
