/*
 * Reads MIDI files up to a size cap and writes them through a temporary that replaces the target.
 * Failures of either direction come back as plain text.
 */
#include "korvanel/persistence/smf_file.hpp"

#include "korvanel/persistence/bounded_file_read.hpp"
#include "korvanel/persistence/process_temporary_replace.hpp"

#include "korvanel/persistence/system_error_text.hpp"

#include <atomic>
#include <string_view>
#include <system_error>

namespace korvanel::persistence {
namespace {

// Shared by all writes in the process, and atomic so that calls on different threads can use it
// without a data race.
std::atomic<std::uint64_t> temporary_sequence{0};

std::string midi_file_too_large(const OversizedFile& file) { return "MIDI " + file_too_large(file); }

} // namespace

std::expected<std::string, std::string> read_smf_bytes(const std::filesystem::path& path, std::size_t cap) {
    auto bytes = read_bytes_with_size_cap(path, cap, midi_file_too_large);
    if (!bytes) return std::unexpected(std::move(bytes.error().message));
    return std::move(*bytes);
}

std::expected<void, std::string> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // A bare name such as "a.mid" has an empty parent path, so there is no folder to create.
    if (const auto folder = path.parent_path(); !folder.empty()) {
        std::error_code created;
        std::filesystem::create_directories(folder, created);
        // A folder that already exists sets no error code, so this returns only on a real failure.
        if (created) return std::unexpected(system_error_text(created.value()));
    }
    const auto replaced = replace_through_process_temporary(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), temporary_sequence);
    if (!replaced) return std::unexpected(replaced.error().os_message());
    return {};
}

} // namespace korvanel::persistence
