#include "korvanel/persistence/project_file_store.hpp"

#include "korvanel/persistence/atomic_file_replace.hpp"
#include "korvanel/persistence/project_document_codec.hpp"

#include "daw/core/utf8_text.hpp"

#include "file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace korvanel::persistence {
namespace {

std::atomic<std::uint64_t> temp_sequence{0};

std::string os_error(int error) { return AtomicReplaceError{AtomicReplaceStep::create_temporary, error}.os_message(); }

} // namespace

std::expected<std::string, std::string> read_bytes_from_path(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(os_error(errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(os_error(errno));
    if (S_ISDIR(status.st_mode)) return std::unexpected(os_error(EISDIR));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > max_project_document_bytes) return std::unexpected(project_document_too_large_message(size));

    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t filled = 0;
    // Read one byte past the limit at most, to see a file that grew meanwhile.
    while (filled <= max_project_document_bytes) {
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
    bytes.resize(filled);
    return bytes;
}

std::string project_temporary_name(const std::filesystem::path& target, std::int64_t pid, std::uint64_t sequence) {
    const std::string file_name = target.filename().string();
    std::string name = ".";
    name += !file_name.empty() && daw::core::is_valid_utf8(file_name) ? file_name : std::string("project.korvanel");
    name += ".tmp-";
    name += std::to_string(pid);
    name += "-";
    name += std::to_string(sequence);
    return name;
}

std::expected<void, std::string> FsProjectRepository::write_bytes(const std::string& path,
                                                                  std::string_view bytes) const {
    const std::filesystem::path target(path);
    if (const std::filesystem::path parent = target.parent_path(); !parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) return std::unexpected(os_error(error.value()));
    }
    const std::string temporary = project_temporary_name(target, ::getpid(), temp_sequence.fetch_add(1));
    if (auto replaced = atomic_file_replace(target, temporary, bytes); !replaced) {
        return std::unexpected(replaced.error().os_message());
    }
    return {};
}

} // namespace korvanel::persistence
