#pragma once
// Reads a whole regular file whose size is checked against a limit before any
// byte is read (and again while reading, should it grow). Anything that is not
// a regular file (a folder, a pipe) counts as unreadable, so a read never
// blocks. Calling thread only.

#include <cstdint>
#include <filesystem>
#include <string>

namespace korvanel::plugin_catalog {

struct BoundedRead {
    enum class Status { read, unreadable, too_large };
    Status status = Status::unreadable;
    std::string bytes;      // when read
    std::uint64_t size = 0; // when too large: the size found
};

[[nodiscard]] BoundedRead read_file_bounded(const std::filesystem::path& path, std::uint64_t max_bytes);

} // namespace korvanel::plugin_catalog
