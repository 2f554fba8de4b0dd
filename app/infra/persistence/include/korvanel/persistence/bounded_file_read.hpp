#pragma once
// The one reader of whole files: project documents, autosaves, preferences,
// the plug-in cache and scan list, the bridge descriptor, MIDI files. It never
// waits and never holds more than its limit: the open does not block (a FIFO
// does not wait for a writer), a folder or anything else that is not a
// regular file is refused unread, a file above the limit is refused before a
// byte is read, and at most limit + 1 bytes are read, so a file that grows
// meanwhile is refused too. The caller words the size refusal; other errors
// are the system's "{strerror} (os error {n})". Any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace korvanel::persistence {

// A file refused for its size.
struct OversizedFile {
    std::uint64_t size = 0; // the size found on opening; limit + 1 when it grew past the limit while read
    std::uint64_t limit = 0;
    bool grew_while_read = false;
};

// The caller's text for a file refused for its size.
using OversizedFileText = std::string (*)(const OversizedFile& file);

struct FileReadError {
    int os_error = 0;     // the failed call's errno; EINVAL for a file that is not regular, 0 for a size refusal
    std::string message;  // the system's text, "not a regular file", or the caller's size text
};

// "file too large ({size} bytes; max {limit})", for callers with no text of their own.
[[nodiscard]] std::string file_too_large(const OversizedFile& file);

// The whole file; a file of exactly `limit` bytes is read.
[[nodiscard]] std::expected<std::string, FileReadError> read_bytes_with_size_cap(const std::filesystem::path& path,
                                                                                 std::uint64_t limit,
                                                                                 OversizedFileText too_large);

} // namespace korvanel::persistence
