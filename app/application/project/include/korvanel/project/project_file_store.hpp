#pragma once
// Project document bytes on disk: reading a whole file under the 128 MiB limit,
// and replacing a file atomically through a temporary file in the same folder
// that is flushed to disk and then renamed over the target (an earlier file
// survives any failure). Errors are the system's text, "{message} (os error
// {n})", or the two size refusals. Any thread; no locks (callers serialise
// saves of one document).

#include <expected>
#include <string>
#include <string_view>

namespace korvanel::project {

// The whole file, or "Project document is {} bytes; maximum is {} bytes" /
// "Project document exceeds the {} byte maximum" (a file that grew while read).
[[nodiscard]] std::expected<std::string, std::string> read_bytes_from_path(const std::string& path);

class FsProjectRepository {
public:
    // Creates missing parent folders, writes ".{name}.tmp-{pid}-{sequence}"
    // beside the target, flushes it and renames it over the target.
    [[nodiscard]] std::expected<void, std::string> write_bytes(const std::string& path, std::string_view bytes) const;
};

} // namespace korvanel::project
