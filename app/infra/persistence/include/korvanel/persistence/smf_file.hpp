#pragma once
// Standard MIDI File bytes on disk. Reading goes through the bounded reader
// (bounded_file_read.hpp) with the 8 MiB cap; writing replaces the target
// crash-safely (a temporary file beside it, flushed, renamed over it, folder
// flushed), so a failed export never destroys the file it would replace.
// Errors are the system's text, "{strerror} (os error {n})", the reader's
// "not a regular file", or the size refusal. Any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace korvanel::persistence {

inline constexpr std::size_t max_midi_file_bytes = 8388608;

// The file's bytes; "MIDI file too large ({size} bytes; max {cap})" above
// `cap`, a file of exactly `cap` bytes being read.
[[nodiscard]] std::expected<std::string, std::string> read_smf_bytes(const std::filesystem::path& path,
                                                                     std::size_t cap = max_midi_file_bytes);

// Creates the missing folders above `path`, then replaces it through
// `replace_through_process_temporary` (a link to a file is written through,
// any other kind of file refused: "not a regular file").
[[nodiscard]] std::expected<void, std::string> write_bytes(const std::filesystem::path& path,
                                                           std::span<const std::uint8_t> bytes);

} // namespace korvanel::persistence
