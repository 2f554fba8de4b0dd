#pragma once
// Crash-safe replacement of a file the user cares about: the bytes go to a
// temporary file the caller names in the target's folder, are flushed to disk,
// renamed over the target, and the folder is flushed. Until the rename the old
// file is untouched; on any failure before it the temporary file is removed.
// A target that is a symbolic link to a regular file is written through (the
// file it leads to is replaced, beside it, and the link stays); a target of
// any other kind than a regular file is refused before anything is written.
// Errors name the failed step and the OS error; callers form their own texts.
// Any thread; callers serialise replacements of one target.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvanel::persistence {

enum class AtomicReplaceStep {
    check_target,     // a folder, FIFO, device, socket, or a link to one or to nothing
    create_temporary, // opening the temporary file (or a name that is not a bare file name)
    write_temporary,
    flush_temporary,
    close_temporary,
    rename_over_target,
    flush_folder, // the new file is in place, but its name may not survive a crash
};

[[nodiscard]] std::string_view step_name(AtomicReplaceStep step) noexcept;

// Who may read the new file.
enum class AtomicReplaceMode {
    shared,     // 0666 less the umask; an existing temporary file is overwritten
    owner_only, // 0600 whatever the umask; the temporary file is created anew
                // (O_EXCL), a leftover one of that name removed first
};

struct AtomicReplaceError {
    AtomicReplaceStep step;
    int os_error; // errno; 0 at `check_target` for a kind that is not a regular file

    // The OS's wording, "{strerror} (os error {n})", or "not a regular file".
    [[nodiscard]] std::string os_message() const;
    // "{step}: {strerror} (os error {n})", for logs and tests.
    [[nodiscard]] std::string display() const;
};

// `temporary_name` is a file name (no folder) created beside the file really
// replaced; an existing file of that name is overwritten, a symbolic link is
// refused. The folder of `target` must exist.
[[nodiscard]] std::expected<void, AtomicReplaceError> atomic_file_replace(
    const std::filesystem::path& target, std::string_view temporary_name, std::string_view bytes,
    AtomicReplaceMode mode = AtomicReplaceMode::shared);

} // namespace korvanel::persistence
