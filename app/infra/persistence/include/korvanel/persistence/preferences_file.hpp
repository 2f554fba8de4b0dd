#pragma once
// The user interface's preferences file, stored verbatim and never parsed, up
// to 16 MiB. It is read through the bounded reader, so a FIFO or a device in
// its place is refused at once instead of blocking the command thread. Saving
// replaces the file crash-safely: a temporary file beside it is written,
// flushed to disk and renamed over the target, then the folder is flushed, so
// the old file survives any failure. Errors are "{step} {path}: {system error}".
// Any thread; callers serialise saves.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::persistence {

inline constexpr std::string_view preferences_file_name = "preferences.json";
inline constexpr std::size_t max_preferences_bytes = std::size_t{16} * 1024 * 1024;

// The whole file as UTF-8 text; none when it does not exist; "read {}: {}" for
// any other failure: invalid UTF-8, "not a regular file", "file too large ({}
// bytes; max {})".
[[nodiscard]] std::expected<std::optional<std::string>, std::string> load_preferences(
    const std::filesystem::path& path);

// Writes "<stem>.json.tmp" beside `path`, flushes it, renames it over `path` and
// flushes the folder. Fails with "no parent dir for {}", "create {}: {}",
// "write {}: {}" (a text above the limit too, with the target's path),
// "fsync {}: {}" or "rename to {}: {}"; a failure after the
// temporary file was created leaves it behind and `path` untouched.
[[nodiscard]] std::expected<void, std::string> save_to_path(const std::filesystem::path& path, std::string_view text);

} // namespace korvanel::persistence
