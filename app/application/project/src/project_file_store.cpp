/*
 * Reads project documents from disk and writes them back through a temporary file. Reading
 * enforces the size limit twice, first on the reported size and then on the bytes that arrive.
 * Writing fills a temporary file in the target's own directory, flushes and closes it, and then
 * renames it over the target, so the old document stays in place until the new one is complete.
 * System errors are returned as text with the error number.
 */
#include "korvanel/project/project_file_store.hpp"

#include "korvanel/project/project_document_codec.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace korvanel::project {
namespace {

// Shared by all writes in this process, so that two of them never pick the same temporary name.
std::atomic<std::uint64_t> temp_sequence{0};

std::string os_error(int error) {
    std::string text = std::strerror(error);
    text += " (os error ";
    text += std::to_string(error);
    text += ")";
    return text;
}

// Owns one descriptor and closes it on scope exit. Copying is disabled, since two owners would
// close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    // Closes now and reports the close's own failure.
    [[nodiscard]] int close() noexcept {
        const int result = ::close(fd_);
        // Marked as closed even if the call failed, so the destructor does not close a number that
        // may by then belong to another file.
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        // Rejects a sequence cut short by the end of the text before the loop below can index past
        // it.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// Returns 0 on success, otherwise the errno value. One write may take only part of the bytes, so
// the loop drops what was accepted and goes on with the rest.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

} // namespace

std::expected<std::string, std::string> read_bytes_from_path(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(os_error(errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(os_error(errno));
    // Opening a directory read-only succeeds, so it has to be turned away explicitly.
    if (S_ISDIR(status.st_mode)) return std::unexpected(os_error(EISDIR));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > max_project_document_bytes) return std::unexpected(project_document_too_large_message(size));

    std::string bytes;
    // The spare byte leaves room for the read that reports the end of the file, so a file of
    // unchanged size needs no second allocation.
    bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t filled = 0;
    // Read one byte past the limit at most, to see a file that grew meanwhile.
    while (filled <= max_project_document_bytes) {
        // Reached only if the file grew after fstat. A buffer of 1001 bytes becomes 6098, capped
        // at one byte over the limit, which is enough to prove that the file is too large.
        if (filled == bytes.size()) bytes.resize(std::min(bytes.size() * 2 + 4096, max_project_document_bytes + 1));
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > max_project_document_bytes) {
        std::string message = "Project document exceeds the ";
        message += std::to_string(max_project_document_bytes);
        message += " byte maximum";
        return std::unexpected(std::move(message));
    }
    // Cuts off the unused tail, which would otherwise end up in the document as zero bytes.
    bytes.resize(filled);
    return bytes;
}

std::expected<void, std::string> FsProjectRepository::write_bytes(const std::string& path, std::string_view bytes) const {
    const std::filesystem::path target(path);
    const std::filesystem::path parent = target.parent_path();
    if (!parent.empty()) {
        std::error_code error;
        // Directories that already exist are not an error.
        std::filesystem::create_directories(parent, error);
        if (error) return std::unexpected(os_error(error.value()));
    }
    const std::string file_name = target.filename().string();
    std::string temp_name = ".";
    // A path that ends in a slash has no file name, so a fixed one stands in. For song.korvanel in
    // process 123, the first write uses .song.korvanel.tmp-123-0.
    temp_name += !file_name.empty() && is_valid_utf8(file_name) ? file_name : std::string("project.korvanel");
    temp_name += ".tmp-";
    temp_name += std::to_string(::getpid());
    temp_name += "-";
    temp_name += std::to_string(temp_sequence.fetch_add(1));
    // Placed beside the target because rename cannot move a file across file systems.
    const std::string temp_path = (parent / temp_name).string();

    // Takes the error as an argument, so errno is read before unlink can overwrite it.
    const auto fail = [&](int error) -> std::expected<void, std::string> {
        ::unlink(temp_path.c_str());
        return std::unexpected(os_error(error));
    };
    FileDescriptor file(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    // Does not go through fail, since there is no temporary file of this call to remove.
    if (file.get() < 0) return std::unexpected(os_error(errno));
    if (const int error = write_all(file.get(), bytes); error != 0) return fail(error);
    // Flushed before the rename, so a crash never leaves a renamed but empty document.
    if (::fsync(file.get()) != 0) return fail(errno);
    // Closed explicitly so that a late write error is reported while the old document is still in
    // place.
    if (const int error = file.close(); error != 0) return fail(error);
    // Replaces an existing target in one step, so a reader opening the path finds either the old
    // document or the new one.
    if (::rename(temp_path.c_str(), path.c_str()) != 0) return fail(errno);
    return {};
}

} // namespace korvanel::project
