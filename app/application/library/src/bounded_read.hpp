#pragma once
// The library's one way to read a whole file: through the application's
// bounded reader (no wait on a FIFO, a regular file only, never more than the
// limit and one byte), with the library's texts: "path is not a file" for
// anything but a regular file, the caller's size text, else the system's.
// Any thread.

#include "korvanel/persistence/bounded_file_read.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace korvanel::library {

inline constexpr const char* kNotAFile = "path is not a file";

// "file too large ({} bytes; max {})".
[[nodiscard]] std::string file_too_large(std::uint64_t size, std::uint64_t limit);

[[nodiscard]] std::expected<std::string, std::string> read_regular_file(
    const std::filesystem::path& path, std::uint64_t limit,
    persistence::OversizedFileText too_large = persistence::file_too_large);

} // namespace korvanel::library
