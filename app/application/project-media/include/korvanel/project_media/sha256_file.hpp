#pragma once
// The content identity of a file: its SHA-256 as 64 lower-case hex digits and
// the number of bytes read, streamed through one 64 KiB buffer so memory does
// not grow with the file. Only a regular file is read, opened without
// waiting: a FIFO or device fails at the open ("Invalid argument"), a folder
// at the read ("Is a directory"). Fails with "open {path}: {system error}" or
// "read {path}: {system error}"; nothing is cached. Any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace korvanel::project_media {

struct FileDigest {
    std::string hex;
    std::uint64_t size_bytes = 0;

    bool operator==(const FileDigest&) const = default;
};

[[nodiscard]] std::expected<FileDigest, std::string> sha256_file(const std::filesystem::path& path);

} // namespace korvanel::project_media
