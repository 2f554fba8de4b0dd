/*
 * Replaces a file's content by writing a temporary beside it, flushing that, and renaming it over
 * the target. The steps run in a strict order, and an error names the step that failed along with
 * the system's error number. Until the rename the target is untouched and a failure removes the
 * temporary; after it the new content is in place and only the folder flush remains.
 */
#include "korvanel/persistence/atomic_file_replace.hpp"

#include "daw/core/file_descriptor.hpp"
#include "daw/core/replacement_target.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korvanel::persistence {
namespace {

using daw::core::FileDescriptor;

// Returns 0 or the errno of the failed write. A write may accept only part of the bytes, so the
// loop drops what was taken and offers the rest: 10 bytes of which 4 were taken leave 6.
int write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Keeps the temporary directly in the target's folder, and so normally on the same file system,
// which rename requires. An embedded NUL would cut the path short in the system call.
bool is_bare_file_name(std::string_view name) noexcept {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

int open_temporary(const std::string& path, AtomicReplaceMode mode) noexcept {
    if (mode == AtomicReplaceMode::shared) {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    }
    // Created here, so no earlier mode or link of that name carries over; the
    // umask can only narrow 0600.
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags, 0600);
    // Removes a leftover of that name and tries once more. If the name is taken again in between,
    // the second open fails with EEXIST and the caller reports it.
    if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), flags, 0600);
    return fd;
}

} // namespace

std::string_view step_name(AtomicReplaceStep step) noexcept {
    switch (step) {
    case AtomicReplaceStep::check_target: return "check target";
    case AtomicReplaceStep::create_temporary: return "create temporary file";
    case AtomicReplaceStep::write_temporary: return "write temporary file";
    case AtomicReplaceStep::flush_temporary: return "flush temporary file";
    case AtomicReplaceStep::close_temporary: return "close temporary file";
    case AtomicReplaceStep::rename_over_target: return "rename over target";
    case AtomicReplaceStep::flush_folder: return "flush folder";
    }
    return "unknown step";
}

std::string AtomicReplaceError::os_message() const { return daw::core::replacement_refusal_text(os_error); }

std::string AtomicReplaceError::display() const {
    std::string text(step_name(step));
    text += ": ";
    text += os_message();
    return text;
}

std::expected<void, AtomicReplaceError> atomic_file_replace(
    const std::filesystem::path& requested, std::string_view temporary_name, std::string_view bytes,
    AtomicReplaceMode mode) {
    const auto target = daw::core::replacement_target(requested);
    if (!target) return std::unexpected(AtomicReplaceError{AtomicReplaceStep::check_target, target.error()});
    if (!is_bare_file_name(temporary_name)) {
        return std::unexpected(AtomicReplaceError{AtomicReplaceStep::create_temporary, EINVAL});
    }
    std::filesystem::path folder = target->parent_path();
    // A plain "song.mid" has no parent path, and opening an empty path for the folder flush would
    // fail.
    if (folder.empty()) folder = ".";
    const std::string temporary_path = (folder / std::filesystem::path(std::string(temporary_name))).string();

    FileDescriptor file(open_temporary(temporary_path, mode));
    if (file.get() < 0) return std::unexpected(AtomicReplaceError{AtomicReplaceStep::create_temporary, errno});

    // Takes the error by value, so the errno to report is read before unlink can change it. For
    // use before the rename only, while the temporary still exists.
    const auto fail = [&](AtomicReplaceStep step, int error) -> std::expected<void, AtomicReplaceError> {
        ::unlink(temporary_path.c_str());
        return std::unexpected(AtomicReplaceError{step, error});
    };
    if (const int error = write_all(file.get(), bytes); error != 0) {
        return fail(AtomicReplaceStep::write_temporary, error);
    }
    // Flushed before the rename, so a crash never leaves the target renamed but empty.
    if (::fsync(file.get()) != 0) return fail(AtomicReplaceStep::flush_temporary, errno);
    // Closed explicitly because some file systems report a delayed write error only here, while
    // the old target can still be kept.
    if (const int error = file.close(); error != 0) return fail(AtomicReplaceStep::close_temporary, error);
    if (::rename(temporary_path.c_str(), target->c_str()) != 0) {
        return fail(AtomicReplaceStep::rename_over_target, errno);
    }

    // The rename lives in the folder's entry table: flush it too, or a crash
    // could bring back the old file (or none) after the save was reported done.
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The target already holds the new bytes at this point, so an error from here means that the
    // rename may not survive a crash, not that the old content was kept.
    if (directory.get() < 0) return std::unexpected(AtomicReplaceError{AtomicReplaceStep::flush_folder, errno});
    if (::fsync(directory.get()) != 0) {
        return std::unexpected(AtomicReplaceError{AtomicReplaceStep::flush_folder, errno});
    }
    return {};
}

} // namespace korvanel::persistence
