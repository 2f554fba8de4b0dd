#pragma once
// "plugin_cache.json" on disk. Loading never fails: a missing or unreadable
// file, one above 32 MiB, one that does not parse and one of another version
// all read as the empty cache (the last three with one line on standard
// error). Saving replaces the file crash-safely through "plugin_cache.json.tmp"
// beside it. Every writer of the file (scan, relocation, capability
// write-back) holds the one process-wide `lock_file` from its load to its
// save, and across its change of the available list, so no change of one is
// lost to another and list and file change in the same order. Any thread.

#include "korvanel/plugin_catalog/plugin_cache_file.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::plugin_catalog {

inline constexpr std::string_view kPluginCacheFileName = "plugin_cache.json";

// "plugin_cache.json" in the application data folder, or the folder lookup's
// error text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> cache_file_path(
    const std::expected<std::filesystem::path, std::string>& data_dir);

namespace plugin_cache {

inline constexpr std::uint64_t kMaxFileBytes = 32ULL * 1024 * 1024;

[[nodiscard]] PluginCacheFile load(const std::filesystem::path& path);
// The same, but nothing where `load` gives the empty cache in place of a
// file it could not take (missing, unreadable, too large, malformed, other
// version); prints the same lines.
[[nodiscard]] std::optional<PluginCacheFile> load_existing(const std::filesystem::path& path);

// Creates the missing folders; answers the system error's text on failure.
[[nodiscard]] std::expected<void, std::string> save_atomic(const std::filesystem::path& path,
                                                           const PluginCacheFile& file);

// Held by every load-change-save of the file. Taken before the available
// list's lock, never while it is held, and never held while a probe runs.
class FileLock {
public:
    explicit FileLock(std::mutex& mutex) : lock_(mutex) {}

private:
    std::unique_lock<std::mutex> lock_;
};
[[nodiscard]] FileLock lock_file();

// Loads the file, lets `change` edit it and saves it when `change` answers
// true. Answers whether it saved, or the save's error text.
std::expected<bool, std::string> update(const FileLock& held, const std::filesystem::path& path,
                                        const std::function<bool(PluginCacheFile&)>& change);

} // namespace plugin_cache
} // namespace korvanel::plugin_catalog
