/*
 * Reads and writes whole text files inside the library roots. Both directions pass through
 * confine() first and then work on the resolved path it returns, while failure texts of a write
 * name the path the caller gave.
 */
#include "korvanel/library/text_files.hpp"

#include "korvanel/library/ensure_dir.hpp"

#include "bounded_read.hpp"

#include "korvanel/persistence/process_temporary_replace.hpp"

#include "daw/core/utf8_text.hpp"

#include <atomic>

namespace korvanel::library {
namespace {

namespace fs = std::filesystem;

// One counter for all writes of the process, atomic because they may run on several threads.
std::atomic<std::uint64_t> temporary_sequence{0};

std::unexpected<std::string> write_failure(const fs::path& file, const std::string& why) {
    return std::unexpected("write text file " + daw::core::lossy_utf8(file.native()) + ": " + why);
}

} // namespace

std::expected<void, std::string> write_text(const LibraryRoots& roots, const fs::path& file, std::string_view text) {
    // Checked before anything touches the disk. Exactly 2097152 bytes still pass; one more is
    // refused.
    if (text.size() > kMaxTextFileBytes) return std::unexpected(file_too_large(text.size(), kMaxTextFileBytes));
    const auto target = roots.confine(file, LibraryAccess::write_file);
    if (!target) return std::unexpected(target.error());
    // Comes after the confinement, so a refused path leaves no folders behind. If the replacement
    // then fails, folders made here remain.
    if (auto folder = ensure_dir(target->parent_path()); !folder) return write_failure(file, folder.error());
    if (auto written = persistence::replace_through_process_temporary(*target, text, temporary_sequence); !written) {
        return write_failure(file, written.error().os_message());
    }
    return {};
}

std::expected<std::string, std::string> read_text(const LibraryRoots& roots, const fs::path& file) {
    const auto source = roots.confine(file, LibraryAccess::read_file);
    if (!source) return std::unexpected(source.error());
    auto text = read_regular_file(*source, kMaxTextFileBytes);
    if (!text) return text;
    // Refused rather than repaired: replaced bytes would be lost for good once the text was
    // written back.
    if (!daw::core::is_valid_utf8(*text)) return std::unexpected("stream did not contain valid UTF-8");
    return text;
}

} // namespace korvanel::library
