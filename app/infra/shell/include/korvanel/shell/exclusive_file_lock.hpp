#pragma once
// An exclusive advisory lock (flock) on a lock file, created with mode 0600 if
// missing, held for the life of the object and dropped with it (or when the
// process ends, however it ends). A lock another process holds is refused at
// once as `held`, so a second instance never waits for the first. The file
// itself stays. Any thread; one owner.

#include <expected>
#include <filesystem>
#include <string>

namespace korvanel::shell {

class ExclusiveFileLock {
public:
    struct Failure {
        bool held = false; // another process holds the lock
        int error = 0;     // errno of the open or the lock, when not held
        const char* what = "";
    };

    [[nodiscard]] static std::expected<ExclusiveFileLock, Failure> take(const std::filesystem::path& path);

    ExclusiveFileLock(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    ~ExclusiveFileLock();

private:
    explicit ExclusiveFileLock(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

} // namespace korvanel::shell
