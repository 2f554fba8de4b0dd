#pragma once
// The library's text files (code files, templates), confined to the library
// roots (writing to the writable ones only) and bounded at 2 MiB both ways,
// so every file written can be read back. A write goes through a flushed
// temporary renamed over the file, so a crash leaves the old file or the new
// one, never a cut one; missing folders of the path are created first. A
// read opens without waiting (a FIFO is refused at once), accepts a regular
// file only and never reads more than the limit and one byte. Links of the
// existing part of the path are resolved before judging it, and the file
// they lead to is the one read or replaced; a write over anything but a
// regular file (a FIFO, a device) is refused unwritten. Failures: "path is
// outside the library folders: {}", "file too large ({} bytes; max {})",
// "path is not a file", "not a regular file", "stream did not contain valid
// UTF-8", system error texts.
// Blocking; any thread; writers of one file serialise themselves.

#include "korvanel/library/library_roots.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvanel::library {

inline constexpr std::uint64_t kMaxTextFileBytes = 2097152;

[[nodiscard]] std::expected<void, std::string> write_text(const LibraryRoots& roots, const std::filesystem::path& file,
                                                          std::string_view text);

[[nodiscard]] std::expected<std::string, std::string> read_text(const LibraryRoots& roots,
                                                                const std::filesystem::path& file);

} // namespace korvanel::library
