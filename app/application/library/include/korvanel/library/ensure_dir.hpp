#pragma once
// Creating a folder with every missing parent. An existing folder is success;
// anything else that stands in the way (a regular file on the path, a missing
// permission) fails with the system's error text. Any thread; it blocks on the
// file system.

#include <expected>
#include <filesystem>
#include <string>

namespace korvanel::library {

std::expected<void, std::string> ensure_dir(const std::filesystem::path& path);

} // namespace korvanel::library
