#include "korvanel/persistence/smf_file.hpp"

#include "korvanel/persistence/atomic_file_replace.hpp"

#include "korvanel/persistence/system_error_text.hpp"

#include "file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace korvanel::persistence {
namespace {

std::atomic<std::uint64_t> temporary_sequence{0};

std::string too_large(std::uint64_t size, std::size_t cap) {
    std::string text = "MIDI file too large (";
    text += std::to_string(size);
    text += " bytes; max ";
    text += std::to_string(cap);
    text += ')';
    return text;
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_bytes_with_size_cap(const std::filesystem::path& path,
                                                                              std::size_t cap) {
    // Non-blocking, so that opening a FIFO returns at once instead of waiting
    // for a writer; anything but a regular file is then refused unread.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return std::unexpected(system_error_text(errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(system_error_text(errno));
    if (S_ISDIR(status.st_mode)) return std::unexpected(system_error_text(EISDIR));
    if (!S_ISREG(status.st_mode)) return std::unexpected(system_error_text(EINVAL));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > cap) return std::unexpected(too_large(size, cap));

    // Read one byte past the cap so a file that grew meanwhile is still refused.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > cap) break;
            bytes.resize(std::min(bytes.size() * 2, cap + 1));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > cap) return std::unexpected(too_large(filled, cap));
    bytes.resize(filled);
    return bytes;
}

std::expected<void, std::string> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (const auto folder = path.parent_path(); !folder.empty()) {
        std::error_code created;
        std::filesystem::create_directories(folder, created);
        if (created) return std::unexpected(system_error_text(created.value()));
    }
    std::string temporary = ".";
    temporary += path.filename().string();
    temporary += ".tmp-";
    temporary += std::to_string(::getpid());
    temporary += '-';
    temporary += std::to_string(temporary_sequence.fetch_add(1));
    const auto replaced = atomic_file_replace(
        path, temporary, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!replaced) return std::unexpected(replaced.error().os_message());
    return {};
}

} // namespace korvanel::persistence
