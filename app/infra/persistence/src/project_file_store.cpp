#include "korvanel/persistence/project_file_store.hpp"

#include "korvanel/persistence/atomic_file_replace.hpp"
#include "korvanel/persistence/bounded_file_read.hpp"
#include "korvanel/persistence/project_document_codec.hpp"

#include "daw/core/utf8_text.hpp"

#include <unistd.h>

#include <atomic>
#include <system_error>

namespace korvanel::persistence {
namespace {

std::atomic<std::uint64_t> temp_sequence{0};

std::string os_error(int error) { return AtomicReplaceError{AtomicReplaceStep::create_temporary, error}.os_message(); }

std::string project_document_refusal(const OversizedFile& file) {
    if (!file.grew_while_read) return project_document_too_large_message(file.size);
    std::string message = "Project document exceeds the ";
    message += std::to_string(file.limit);
    message += " byte maximum";
    return message;
}

} // namespace

std::expected<std::string, std::string> read_bytes_from_path(const std::string& path) {
    auto bytes = read_bytes_with_size_cap(path, max_project_document_bytes, project_document_refusal);
    if (!bytes) return std::unexpected(std::move(bytes.error().message));
    return std::move(*bytes);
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
