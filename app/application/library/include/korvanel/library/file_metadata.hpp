#pragma once
// A file's metadata as the user interface reads it: the last modification time
// in whole milliseconds since 1970-01-01 00:00 UTC (the sub-millisecond part
// dropped; 0 for a time before 1970) and the length in bytes. `metadata`
// follows symbolic links, answers a folder like a file and fails with the
// system's error text. Any thread; it blocks on the file system.

#include "daw/core/json_fields.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace korvanel::library {

namespace json = daw::core::json;

struct FileMetadata {
    std::uint64_t mtime_ms = 0;
    std::uint64_t size = 0;
    friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

constexpr auto json_fields(json::Tag<FileMetadata>) {
    return json::fields<FileMetadata>("struct FileMetadata", json::required("mtimeMs", &FileMetadata::mtime_ms),
                                      json::required("size", &FileMetadata::size));
}

std::expected<FileMetadata, std::string> metadata(const std::filesystem::path& path);

} // namespace korvanel::library
