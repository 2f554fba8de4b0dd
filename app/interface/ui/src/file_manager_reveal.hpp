#pragma once
// Shows a file in the desktop's file manager: the session bus's
// org.freedesktop.FileManager1.ShowItems with the path's absolute file://
// URI, else `gio open` on the path's parent folder, found on PATH. Neither
// opens nor runs the file itself, and the path is never an argument a program
// could read as an option. The started process has SIGPIPE at its default and
// inherits no descriptor but the three standard ones (every other descriptor of
// the process is close-on-exec). Blocking (the bus call waits at most 5 s);
// any thread.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace korvanel::ui {

// The started `gio` when the bus could not show the path, for the caller to
// reap; none when the file manager took the call. The error is the system's
// text when `gio` cannot be started.
[[nodiscard]] std::expected<std::optional<pid_t>, std::string> reveal_in_file_manager(
    const std::filesystem::path& path);

// Waits for the child to end.
void reap_child(pid_t child) noexcept;

} // namespace korvanel::ui
