/*
 * Reads project files under the size limit of a project document and writes them by replacing the
 * target through a temporary. Contents pass through as plain bytes; neither direction parses them.
 * Errors become text for the user, and a failed save names the path, the step and the reason.
 */
#include "korvanel/persistence/project_file_store.hpp"

#include "korvanel/persistence/bounded_file_read.hpp"
#include "korvanel/persistence/project_document_codec.hpp"

#include "daw/core/system_error_text.hpp"
#include "daw/core/utf8_text.hpp"

#include <atomic>
#include <system_error>

namespace korvanel::persistence {
namespace {

// Shared by all saves in the process, so two running at once get different temporary names.
std::atomic<std::uint64_t> temp_sequence{0};

std::string save_failure(const std::string& path, std::string_view step, const std::string& reason) {
    std::string text = "save project ";
    text += daw::core::lossy_utf8(path);
    text += ": ";
    text += step;
    text += ": ";
    text += reason;
    return text;
}

std::string project_document_refusal(const OversizedFile& file) {
    // A file that grew during the read has no settled size to report, so that message gives only
    // the limit.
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

std::expected<void, std::string> FsProjectRepository::write_bytes(const std::string& path,
                                                                  std::string_view bytes) const {
    const std::filesystem::path target(path);
    // A bare file name has no parent, so there is no folder to create. Folders that already exist
    // are no error.
    if (const std::filesystem::path parent = target.parent_path(); !parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) {
            return std::unexpected(save_failure(path, "create folder " + daw::core::lossy_utf8(parent.native()),
                                                daw::core::system_error_text(error.value())));
        }
    }
    // Runs after the folder exists, because the temporary is written before the target is
    // replaced.
    if (auto replaced = replace_through_process_temporary(target, bytes, temp_sequence); !replaced) {
        return std::unexpected(save_failure(path, step_name(replaced.error().step), replaced.error().os_message()));
    }
    return {};
}

} // namespace korvanel::persistence
