/*
 * Loads and saves the preferences text as one size-limited file. Loading tells a missing file from
 * a failed read and accepts only UTF-8; saving checks the size, creates the folder and then
 * replaces the file through a temporary beside it. Failures come back as text that names the step
 * and the path it concerned.
 */
#include "korvanel/persistence/preferences_file.hpp"

#include "korvanel/persistence/atomic_file_replace.hpp"
#include "korvanel/persistence/bounded_file_read.hpp"

#include "korvanel/persistence/system_error_text.hpp"

#include "daw/core/utf8_text.hpp"

#include <cerrno>
#include <system_error>

namespace korvanel::persistence {
namespace {

std::string failure(std::string_view step, const std::filesystem::path& path, const std::string& detail) {
    std::string text(step);
    text += ' ';
    text += path.string();
    text += ": ";
    text += detail;
    return text;
}

} // namespace

std::expected<std::optional<std::string>, std::string> load_preferences(const std::filesystem::path& path) {
    auto text = read_bytes_with_size_cap(path, max_preferences_bytes, file_too_large);
    if (!text) {
        // A missing file is a success with an empty optional, while a file of no bytes gives an
        // empty string.
        if (text.error().os_error == ENOENT) return std::optional<std::string>();
        return std::unexpected(failure("read", path, text.error().message));
    }
    if (!daw::core::is_valid_utf8(*text)) {
        return std::unexpected(failure("read", path, "stream did not contain valid UTF-8"));
    }
    return std::optional<std::string>(std::move(*text));
}

// The path needs a folder part, so a bare file name is refused. The size is checked before the
// disk is touched, and a text of exactly max_preferences_bytes still passes.
std::expected<void, std::string> save_to_path(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        std::string message = "no parent dir for ";
        message += path.string();
        return std::unexpected(std::move(message));
    }
    // What could not be loaded again is not saved.
    if (text.size() > max_preferences_bytes) {
        return std::unexpected(failure("write", path, file_too_large({text.size(), max_preferences_bytes})));
    }
    std::error_code created;
    std::filesystem::create_directories(folder, created);
    if (created) return std::unexpected(failure("create", folder, system_error_text(created.value())));

    std::filesystem::path temporary = path;
    // Replaces the last extension and adds the dot itself: "settings.json" becomes
    // "settings.json.tmp".
    temporary.replace_extension("json.tmp");
    const auto replaced = atomic_file_replace(path, temporary.filename().string(), text);
    if (replaced) return {};
    const std::string detail = replaced.error().os_message();
    // Each message names the file the step worked on: the temporary until it is complete, then the
    // target, and last the folder.
    switch (replaced.error().step) {
    case AtomicReplaceStep::create_temporary: return std::unexpected(failure("create", temporary, detail));
    case AtomicReplaceStep::write_temporary:
    case AtomicReplaceStep::close_temporary: return std::unexpected(failure("write", temporary, detail));
    case AtomicReplaceStep::flush_temporary: return std::unexpected(failure("fsync", temporary, detail));
    case AtomicReplaceStep::check_target:
    case AtomicReplaceStep::rename_over_target: return std::unexpected(failure("rename to", path, detail));
    case AtomicReplaceStep::flush_folder: return std::unexpected(failure("fsync", folder, detail));
    }
    // Reached only if the step is none of the enumerators above.
    return std::unexpected(failure("write", temporary, detail));
}

} // namespace korvanel::persistence
