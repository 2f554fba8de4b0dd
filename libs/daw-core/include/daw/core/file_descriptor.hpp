#pragma once
// An owned file descriptor, closed when it goes out of scope. One owner, one
// thread at a time.

#include <unistd.h>

#include <cerrno>

namespace daw::core {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    // Closes now and returns the close's own errno (0 on success): a deferred
    // write error on some file systems shows only here.
    [[nodiscard]] int close() noexcept {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

} // namespace daw::core
