#pragma once
// Standard MIDI File bytes on disk. Reading refuses a file above the caller's
// cap, a folder (EISDIR) and anything else that is not a regular file (EINVAL:
// a FIFO, a device, a socket) before reading it, and never waits on opening;
// writing replaces the target crash-safely (a temporary
// file beside it, flushed, renamed over it, folder flushed), so a failed export
// never destroys the file it would replace. Errors are the system's text,
// "{strerror} (os error {n})", or the size refusal. Any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace korvanel::persistence {

inline constexpr std::size_t max_midi_file_bytes = 8388608;

// "MIDI file too large ({size} bytes; max {cap})" above the cap; a file of
// exactly `cap` bytes is read.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_bytes_with_size_cap(
    const std::filesystem::path& path, std::size_t cap);

// Creates the missing folders above `path`, then replaces it through
// ".{name}.tmp-{pid}-{sequence}" in the same folder.
[[nodiscard]] std::expected<void, std::string> write_bytes(const std::filesystem::path& path,
                                                           std::span<const std::uint8_t> bytes);

} // namespace korvanel::persistence
