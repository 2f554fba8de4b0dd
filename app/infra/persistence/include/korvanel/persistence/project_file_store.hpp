#pragma once
// Project document bytes on disk: reading a whole file under the 128 MiB
// limit through the bounded reader (never waiting, regular files only), and
// replacing a file crash-safely through a temporary file in the same folder
// that is flushed to disk, renamed over the target, and the folder flushed (an
// earlier file survives any failure). Read errors are the system's text,
// "{message} (os error {n})", "not a regular file", or the two size refusals;
// write errors name the document and the step, "save project {path}: {step}:
// {reason}". Any thread; no locks (callers serialise saves of one document).

#include "korvanel/persistence/process_temporary_replace.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvanel::persistence {

// The whole file, or "Project document is {} bytes; maximum is {} bytes" /
// "Project document exceeds the {} byte maximum" (a file that grew while read).
[[nodiscard]] std::expected<std::string, std::string> read_bytes_from_path(const std::string& path);

class FsProjectRepository {
public:
    // Creates missing parent folders ("save project {path}: create folder
    // {folder}: {reason}"), then replaces the target through
    // `project_temporary_name` with the process id and a process-wide
    // sequence number starting at 0. A target that is neither a regular file
    // nor a link to one is refused before anything is written ("save project
    // {path}: check target: not a regular file", or the folder's EISDIR).
    [[nodiscard]] std::expected<void, std::string> write_bytes(const std::string& path, std::string_view bytes) const;
};

} // namespace korvanel::persistence
