/*
 * Takes an exclusive `flock` without waiting and holds it through an owned descriptor; closing
 * that releases the lock and leaves the file in place.
 */
#include "korvanel/shell/exclusive_file_lock.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace korvanel::shell {

std::expected<ExclusiveFileLock, ExclusiveFileLock::Failure> ExclusiveFileLock::take(const std::filesystem::path& path) {
    // O_CLOEXEC keeps programs started later from inheriting the descriptor and with it the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(Failure{false, errno, "open lock file"});
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because `close` may change errno.
        const int error = errno;
        ::close(fd);
        // The flag separates a lock held elsewhere from a real error.
        if (error == EWOULDBLOCK) return std::unexpected(Failure{true, 0, "lock"});
        return std::unexpected(Failure{false, error, "lock"});
    }
    return ExclusiveFileLock(fd);
}

// The value -1 means nothing is held, so a moved-from object closes nothing.
ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace korvanel::shell
