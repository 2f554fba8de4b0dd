#pragma once
// Project document bytes on disk: reading a whole file under the 128 MiB
// limit through the bounded reader (never waiting, regular files only), and
// replacing a file crash-safely through a temporary file in the same folder
// that is flushed to disk, renamed over the target, and the folder flushed (an
// earlier file survives any failure). Errors are the system's text,
// "{message} (os error {n})", "not a regular file", or the two size refusals.
// Any thread; no locks (callers serialise saves of one document).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvanel::persistence {

// The whole file, or "Project document is {} bytes; maximum is {} bytes" /
// "Project document exceeds the {} byte maximum" (a file that grew while read).
[[nodiscard]] std::expected<std::string, std::string> read_bytes_from_path(const std::string& path);

// ".{name}.tmp-{pid}-{sequence}", the name being the target's final component,
// or "project.korvanel" when that is missing or not UTF-8.
[[nodiscard]] std::string project_temporary_name(const std::filesystem::path& target, std::int64_t pid,
                                                 std::uint64_t sequence);

class FsProjectRepository {
public:
    // Creates missing parent folders, then replaces the target through
    // `project_temporary_name` with the process id and a process-wide
    // sequence number starting at 0.
    [[nodiscard]] std::expected<void, std::string> write_bytes(const std::string& path, std::string_view bytes) const;
};

} // namespace korvanel::persistence
