#pragma once
// The file a crash-safe replacement of a path really replaces. Nothing there
// yet, or a regular file: the path itself. A symbolic link that leads to a
// regular file: that file (its canonical path), so the link stays and what it
// names gets the new contents instead of the link turning into a copy. Any
// other kind (a folder, a FIFO, a device, a socket, a link to one of those or
// to nothing) is refused before anything is written, since renaming over it
// would destroy it. Every writer that replaces a user's file asks here first.
// A query of the file system; any thread.

#include <expected>
#include <filesystem>
#include <string>

namespace daw::core {

// The errno of a failed look, EISDIR for a folder, or 0 for another kind
// that is not a regular file.
[[nodiscard]] std::expected<std::filesystem::path, int> replacement_target(const std::filesystem::path& path);

// "not a regular file" for 0, else "{strerror} (os error {n})".
[[nodiscard]] std::string replacement_refusal_text(int error);

} // namespace daw::core
