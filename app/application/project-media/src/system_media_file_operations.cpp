/*
 * Carries out folder creation, file copying, flushing and renaming through Linux system calls,
 * answering each with 0 or an errno value instead of throwing on a failed call. A copy tries the
 * kernel's own transfer first and drops to a read and write loop when that is refused at the
 * outset. The single shared object has no fields, so no call depends on an earlier one except
 * through the file system.
 */
#include "korvanel/project_media/media_file_operations.hpp"

#include "daw/core/file_descriptor.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace korvanel::project_media {
namespace {

using daw::core::FileDescriptor;

constexpr std::size_t kCopyBlockBytes = 1 << 20;

// A write may accept part of the data: if 600 of 1000 bytes go out, the pointer advances by 600
// and the loop retries with 400.
int write_all(int fd, const char* bytes, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int copy_by_blocks(int from, int to) {
    const auto block = std::make_unique_for_overwrite<char[]>(kCopyBlockBytes);
    for (;;) {
        const ssize_t got = ::read(from, block.get(), kCopyBlockBytes);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return 0;
        if (const int error = write_all(to, block.get(), static_cast<std::size_t>(got)); error != 0) return error;
    }
}

// In the kernel where the file systems allow it; by blocks where they do not.
int copy_contents(int from, int to) {
    bool copied_any = false;
    for (;;) {
        // Null offsets make the call use and advance both descriptors' own positions, so each
        // round of up to 1 GiB resumes where the last ended.
        const ssize_t moved = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
        if (moved > 0) {
            copied_any = true;
            continue;
        }
        if (moved == 0) return 0;
        if (errno == EINTR) continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
        // Falling back is allowed only while nothing has been moved; after partial progress the
        // same errno is reported as a failure.
        if (!unsupported || copied_any) return errno;
        return copy_by_blocks(from, to);
    }
}

class SystemMediaFileOperations final : public MediaFileOperations {
public:
    int make_folder(const std::filesystem::path& folder) override {
        return ::mkdir(folder.c_str(), 0777) == 0 ? 0 : errno;
    }

    int copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        const FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (source.get() < 0) return errno;
        struct stat info {};
        if (::fstat(source.get(), &info) != 0) return errno;
        // O_EXCL makes an existing name, even a dangling link, fail with EEXIST. Mode 0600 keeps a
        // half-written copy private to its owner. A later failure leaves the file for the caller
        // to remove.
        FileDescriptor copy(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (copy.get() < 0) return errno;
        if (const int error = copy_contents(source.get(), copy.get()); error != 0) return error;
        // Unlike the mode given to open, this ignores the umask; the mask drops setuid, setgid and
        // sticky bits.
        if (::fchmod(copy.get(), info.st_mode & 0777) != 0) return errno;
        // Start writing back now, so the flush before publishing finds little
        // left to wait for; a refusal here only loses that head start.
        ::sync_file_range(copy.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        return copy.close();
    }

    // Opening read-only lets this serve folders too, where fsync makes renamed entries durable.
    int sync(const std::filesystem::path& path) override {
        const FileDescriptor opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (opened.get() < 0) return errno;
        return ::fsync(opened.get()) == 0 ? 0 : errno;
    }

    int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        // EEXIST returns here, so a taken destination never reaches the link fallback.
        if (errno != EINVAL && errno != ENOSYS) return errno;
        // A file system without the flag: a hard link never replaces either.
        if (::link(from.c_str(), to.c_str()) != 0) return errno;
        ::unlink(from.c_str());
        return 0;
    }
};

} // namespace

MediaFileOperations& MediaFileOperations::system() {
    static SystemMediaFileOperations operations;
    return operations;
}

} // namespace korvanel::project_media
