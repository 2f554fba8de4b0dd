/*
 * Builds the WAV bytes in memory, compares them with the file in place and, when they differ,
 * publishes them by renaming a temporary file over the destination. `prepare_silent_bridge_wav`
 * drives the sequence: validate the paths and rate, create and check the folders, compare, check
 * again, then call `write_atomic`. The early checks work on path names and give precise errors,
 * while the write walks down again through descriptors and does not depend on their result still
 * holding. Failures travel up as error values, and the only state shared between calls is the
 * counter for temporary names.
 */
#include "korvanel/filesystem/ara_bridge_media.hpp"

#include "daw/core/absolute_path.hpp"
#include "daw/core/file_descriptor.hpp"
#include "daw/core/system_error_text.hpp"
#include "daw/core/utf8_text.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvanel::filesystem {
namespace {

using daw::core::FileDescriptor;
using Error = PrepareSilentWavError;
using Kind = PrepareSilentWavError::Kind;

// RIFF descriptor 12 bytes, "fmt " chunk 24 bytes, "data" chunk header 8 bytes.
constexpr std::uint32_t kHeaderBytes = 44;
constexpr std::uint32_t kBytesPerFrame = 8; // two 32-bit float channels

// The next number of the temporary files this process names.
std::atomic<std::uint64_t> TEMP_SEQUENCE{0};

Error invalid_project_path(std::string reason) { return {.kind = Kind::InvalidProjectPath, .text = std::move(reason)}; }
Error unsafe_relative(const fs::path& relative) { return {.kind = Kind::UnsafeRelativePath, .path = relative}; }
Error unsafe_destination(const fs::path& path) { return {.kind = Kind::UnsafeDestination, .path = path}; }

// WAV fields are little-endian, so the low byte goes first whatever the host's byte order. The two
// bytes must already exist in `out`, as nothing is appended.
void put_u16(std::string& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>(value >> 8);
}

// Same layout as `put_u16` over four bytes: 48000 is 0x0000BB80 and is stored as 80 BB 00 00.
void put_u32(std::string& out, std::size_t at, std::uint32_t value) {
    for (std::size_t byte = 0; byte < 4; ++byte) out[at + byte] = static_cast<char>((value >> (8 * byte)) & 0xFF);
}

// Checks the text of the path only; the project file itself need not exist. The NUL check comes
// first because the later checks would look at the whole string while the system calls see just
// the part before the NUL.
std::expected<fs::path, Error> project_folder_of(const fs::path& project_file) {
    // Every system call would cut the path at the NUL and name another folder.
    if (auto whole = daw::core::require_no_nul("the project file path", project_file.native()); !whole) {
        return std::unexpected(invalid_project_path(std::move(whole.error())));
    }
    if (!project_file.is_absolute()) {
        return std::unexpected(invalid_project_path("an absolute project file path is required"));
    }
    // A trailing slash leaves no file name, so "/songs/" is refused here rather than treated as a
    // file called "songs".
    bool normal = project_file.has_filename();
    for (const auto& component : project_file.relative_path()) {
        if (component.empty() || component == "." || component == "..") normal = false;
    }
    if (!normal) {
        return std::unexpected(
            invalid_project_path("the project file path must be normalized and include a file name"));
    }
    fs::path folder = project_file.parent_path();
    if (folder.empty()) return std::unexpected(invalid_project_path("the project file path has no parent directory"));
    return folder;
}

bool is_normal_component(const fs::path& component) {
    return !component.empty() && component != "." && component != ".." && !component.has_root_path();
}

// Purely lexical, so it runs before anything touches the disk. A trailing slash yields an empty
// last component and is refused, as is "../b.wav". A bare "b.wav" passes here and is turned down
// later by `ensure_destination_parent`, which requires a folder.
bool is_safe_relative(const fs::path& relative) {
    if (relative.empty() || relative.is_absolute() || relative.has_root_path()) return false;
    for (const auto& component : relative) {
        if (!is_normal_component(component)) return false;
    }
    return true;
}

// The existing file's bytes equal `bytes`; false when there is none.
std::expected<bool, Error> same_file_in_place(const fs::path& destination, std::string_view bytes) {
    // O_NOFOLLOW makes a link that appeared since the lstat check fail to open instead of being
    // read through.
    FileDescriptor file(::open(destination.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) return false;
        return std::unexpected(Error::io(destination, errno));
    }
    // The status is taken from the open descriptor, so it describes the very file that is read
    // below, even if the name is replaced meanwhile.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(Error::io(destination, errno));
    if (!S_ISREG(status.st_mode)) return std::unexpected(unsafe_destination(destination));
    // A different rate shows in the size alone: 44100 gives 352844 bytes and 48000 gives 384044,
    // so such a file is never read.
    if (static_cast<std::uint64_t>(status.st_size) != bytes.size()) return false;
    std::string existing(bytes.size(), '\0');
    std::size_t read_so_far = 0;
    while (read_so_far < existing.size()) {
        const ssize_t n = ::read(file.get(), existing.data() + read_so_far, existing.size() - read_so_far);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(Error::io(destination, errno));
        if (n == 0) return false; // shrank meanwhile
        read_so_far += static_cast<std::size_t>(n);
    }
    return existing == bytes;
}

// The folder of project folder / `inside`, reached one component at a time
// without following a link.
std::expected<FileDescriptor, Error> open_media_folder(const fs::path& project_folder, const fs::path& inside) {
    // Links are followed for the project folder itself; the rule against links starts with the
    // first component below it. For "audio/ara-bridge/b.wav" the loop then opens "audio" and
    // "ara-bridge".
    FileDescriptor folder(::open(project_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return std::unexpected(Error::io(project_folder, errno, "open bridge media directory"));
    fs::path reached = project_folder;
    for (const auto& component : inside.parent_path()) {
        reached /= component;
        // Opening relative to the descriptor of the folder just reached means that later renames
        // higher up cannot redirect the walk.
        FileDescriptor next(::openat(folder.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // With O_NOFOLLOW and O_DIRECTORY together a link can be reported by either error, and
            // a plain file gives ENOTDIR. Both mean that something other than a real folder stands
            // there.
            if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(unsafe_destination(reached));
            return std::unexpected(Error::io(reached, errno, "open bridge media directory"));
        }
        folder = std::move(next);
    }
    return folder;
}

// The result is a bare name, to be created in the destination's own folder so that the rename
// stays within one file system. The pid separates processes and the counter separates calls within
// one, as in ".b.wav.tmp-4242-0". Relaxed order is enough because only the uniqueness of the
// number matters.
std::string temporary_name(const fs::path& destination) {
    std::string name = destination.filename().string();
    if (name.empty() || !daw::core::is_valid_utf8(name)) name = "ara-bridge.wav";
    return "." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(TEMP_SEQUENCE.fetch_add(1, std::memory_order_relaxed));
}

std::expected<void, Error> write_all(int fd, std::string_view bytes, const fs::path& temporary) {
    // A write may take fewer bytes than offered, so the view shrinks by what was taken until it is
    // empty.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A count of zero sets no errno, so EIO stands in for it; treating it as progress would
        // loop forever.
        if (n <= 0) return std::unexpected(Error::io(temporary, n < 0 ? errno : EIO, "write temporary bridge media"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

PrepareSilentWavError PrepareSilentWavError::io(fs::path path, int error, std::string operation) {
    // `error` must be the errno saved right after the failing call, since later calls may
    // overwrite it.
    return {.kind = Kind::Io,
            .path = std::move(path),
            .operation = std::move(operation),
            .text = daw::core::system_error_text(error)};
}

std::string PrepareSilentWavError::display() const {
    const auto lossy_path = [&] { return daw::core::lossy_utf8(path.string()); };
    switch (kind) {
    case Kind::InvalidProjectPath: return "invalid project path: " + text;
    case Kind::UnsafeRelativePath: return "unsafe project media relative path: " + lossy_path();
    case Kind::UnsafeDestination: return "unsafe project media destination path: " + lossy_path();
    case Kind::InvalidSampleRate: return "invalid bridge media sample rate: " + std::to_string(sample_rate);
    case Kind::Io: return operation + " " + lossy_path() + ": " + text;
    }
    return text;
}

std::string silent_bridge_wav_bytes(std::uint32_t sample_rate) {
    // The product is computed in 32 bits and wraps for large rates, so the caller has to check the
    // rate first, as `prepare_silent_bridge_wav` does.
    const std::uint32_t data_bytes = sample_rate * kBytesPerFrame;
    std::string out(kHeaderBytes + static_cast<std::size_t>(data_bytes), '\0');
    out.replace(0, 4, "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 44 + data - 8 = 36 + data, or 384036
    // at 48000 Hz.
    put_u32(out, 4, 36 + data_bytes);
    out.replace(8, 4, "WAVE");
    out.replace(12, 4, "fmt ");
    put_u32(out, 16, 16);
    put_u16(out, 20, 3); // IEEE float
    put_u16(out, 22, 2);
    put_u32(out, 24, sample_rate);
    put_u32(out, 28, sample_rate * kBytesPerFrame);
    put_u16(out, 32, kBytesPerFrame);
    put_u16(out, 34, 32);
    out.replace(36, 4, "data");
    put_u32(out, 40, data_bytes);
    return out;
}

std::expected<void, Error> ensure_real_directory(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return {};
        return std::unexpected(unsafe_destination(path));
    }
    if (errno != ENOENT) return std::unexpected(Error::io(path, errno, "inspect bridge media directory"));
    // EEXIST is accepted because another call may create the folder between the two system calls.
    // What it created is not assumed to be a folder; the second lstat decides that.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(Error::io(path, errno, "create bridge media directory"));
    }
    if (::lstat(path.c_str(), &status) != 0) {
        return std::unexpected(Error::io(path, errno, "inspect bridge media directory"));
    }
    if (!S_ISDIR(status.st_mode)) return std::unexpected(unsafe_destination(path));
    return {};
}

std::expected<void, Error> ensure_destination_parent(const fs::path& project_folder, const fs::path& relative) {
    // Refused before "audio" is created, so a rejected path leaves no folder behind.
    if (!relative.has_parent_path()) return std::unexpected(unsafe_relative(relative));
    // Goes from the top down because `ensure_real_directory` creates one level at a time. The
    // project folder itself is not created; if it is missing, the first mkdir fails with ENOENT.
    fs::path reached = project_folder / "audio";
    if (auto made = ensure_real_directory(reached); !made) return made;
    for (const auto& component : relative.parent_path()) {
        if (!is_normal_component(component)) return std::unexpected(unsafe_relative(relative));
        reached /= component;
        if (auto made = ensure_real_directory(reached); !made) return made;
    }
    return {};
}

std::expected<void, Error> ensure_safe_existing_destination(const fs::path& destination) {
    struct stat status {};
    if (::lstat(destination.c_str(), &status) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(Error::io(destination, errno, "inspect bridge media destination"));
    }
    if (S_ISREG(status.st_mode)) return {};
    return std::unexpected(unsafe_destination(destination));
}

std::expected<void, Error> write_atomic(const fs::path& project_folder, const fs::path& inside,
                                        std::string_view bytes) {
    auto folder = open_media_folder(project_folder, inside);
    if (!folder) return std::unexpected(std::move(folder.error()));
    const fs::path destination = project_folder / inside;
    const std::string temporary = temporary_name(destination);
    const fs::path temporary_path = destination.parent_path() / temporary;
    // O_EXCL ensures that the file is a new one made by this call. A failure returns before the
    // cleanup below, so an entry of the same name that belongs to someone else is not removed.
    FileDescriptor file(
        ::openat(folder->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid()) return std::unexpected(Error::io(temporary_path, errno, "create temporary bridge media"));
    // Runs at once, so that every failure after the temporary file exists ends in the single
    // cleanup below. The errors are built inside, before the cleanup can change errno.
    const auto published = [&]() -> std::expected<void, Error> {
        if (auto written = write_all(file.get(), bytes, temporary_path); !written) return written;
        // Synced before the rename, so that after a crash the destination name does not lead to
        // contents that never reached the disk.
        if (::fsync(file.get()) != 0) {
            return std::unexpected(Error::io(temporary_path, errno, "sync temporary bridge media"));
        }
        if (const int closed = file.close(); closed != 0) {
            return std::unexpected(Error::io(destination, closed, "publish bridge media"));
        }
        // Both names are resolved against the same folder descriptor, so the replacement happens
        // in the folder that was walked to, whatever its path leads to by now.
        if (::renameat(folder->get(), temporary.c_str(), folder->get(), destination.filename().c_str()) != 0) {
            return std::unexpected(Error::io(destination, errno, "publish bridge media"));
        }
        return {};
    }();
    if (!published) {
        file.close();
        ::unlinkat(folder->get(), temporary.c_str(), 0);
        return published;
    }
    static_cast<void>(::fsync(folder->get())); // the name may not survive a crash; the file is in place
    return {};
}

std::expected<SilentBridgeWav, Error> prepare_silent_bridge_wav(const fs::path& project_file, const fs::path& relative,
                                                                std::uint32_t sample_rate,
                                                                const BeforeBridgeMediaWrite& before_write) {
    auto folder = project_folder_of(project_file);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (!is_safe_relative(relative)) return std::unexpected(unsafe_relative(relative));
    // Computed in 64 bits so that the test itself cannot wrap. The largest accepted rate is
    // 536870906, giving 4294967292 bytes; one more gives 4294967300, above the limit of
    // 4294967295.
    if (std::uint64_t{kHeaderBytes} + std::uint64_t{kBytesPerFrame} * sample_rate > UINT32_MAX) {
        return std::unexpected(Error{.kind = Kind::InvalidSampleRate, .sample_rate = sample_rate});
    }
    const std::string bytes = silent_bridge_wav_bytes(sample_rate);
    const fs::path inside = fs::path("audio") / relative;
    const fs::path destination = *folder / inside;
    const auto checked = [&]() -> std::expected<void, Error> {
        if (auto parent = ensure_destination_parent(*folder, relative); !parent) return parent;
        return ensure_safe_existing_destination(destination);
    };
    if (auto safe = checked(); !safe) return std::unexpected(std::move(safe.error()));
    auto same = same_file_in_place(destination, bytes);
    if (!same) return std::unexpected(std::move(same.error()));
    if (*same) return SilentBridgeWav{destination, true};
    // Checked again because reading the old file takes time in which the folders may have changed.
    // This also recreates a folder that was removed meanwhile.
    if (auto safe = checked(); !safe) return std::unexpected(std::move(safe.error()));
    if (before_write) before_write();
    if (auto written = write_atomic(*folder, inside, bytes); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return SilentBridgeWav{destination, false};
}

} // namespace korvanel::filesystem
