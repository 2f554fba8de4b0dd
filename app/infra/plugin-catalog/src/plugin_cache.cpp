/*
 * Moves the plug-in cache between disk and memory. Reading goes through a size cap, a strict parse
 * and a version check, and a file failing one of them is dropped whole, not used in part. Writing
 * encodes the full text first and then swaps it in through a temporary file. The update function
 * joins both under a lock that its caller already holds.
 */
#include "korvanel/plugin_catalog/plugin_cache.hpp"
#include "daw/core/diagnostic_line.hpp"

#include "korvanel/persistence/atomic_file_replace.hpp"
#include "korvanel/persistence/bounded_file_read.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/utf8_text.hpp"

#include <cstdio>
#include <system_error>

namespace korvanel::plugin_catalog {

namespace fs = std::filesystem;

namespace {

// Paths are raw bytes and need not be UTF-8, so they are converted for printing only.
std::string shown(const fs::path& path) { return daw::core::lossy_utf8(path.native()); }

std::string cache_too_large(const persistence::OversizedFile& file) {
    return "file too large (" + std::to_string(file.size) + " bytes)";
}

// A target without a file name (a path ending in a slash) or with one that is not UTF-8 falls back
// to the standard cache name.
std::string temporary_name(const fs::path& target) {
    const std::string name = target.filename().native();
    if (name.empty() || !daw::core::is_valid_utf8(name)) return std::string(kPluginCacheFileName) + ".tmp";
    return name + ".tmp";
}

} // namespace

std::expected<fs::path, std::string> cache_file_path(const std::expected<fs::path, std::string>& data_dir) {
    if (!data_dir) return std::unexpected(data_dir.error());
    return *data_dir / kPluginCacheFileName;
}

namespace plugin_cache {

PluginCacheFile load(const fs::path& path) { return load_existing(path).value_or(PluginCacheFile{}); }

std::optional<PluginCacheFile> load_existing(const fs::path& path) {
    auto read = persistence::read_bytes_with_size_cap(path, kMaxFileBytes, cache_too_large);
    if (!read) {
        // Missing or not a regular file: no cache, as on a first start.
        if (read.error().os_error != 0) return std::nullopt;
        // Reached with no system error, as for a file over the cap, whose message comes from
        // cache_too_large.
        daw::core::print_diagnostic("[plugin_cache] parse failed for " + shown(path) + ": " + read.error().message +
                                    " — resetting\n");
        return std::nullopt;
    }
    auto parsed = json::parse(*read, json::ParseOptions{json::DuplicateKeys::refuse});
    // Folds syntax errors and wrong structure into one result, so the single check below reports
    // both.
    auto file = parsed ? json::read<PluginCacheFile>(*parsed, json::ReadContext{})
                       : json::ReadResult<PluginCacheFile>(std::unexpected(std::move(parsed.error())));
    if (!file) {
        daw::core::print_diagnostic("[plugin_cache] parse failed for " + shown(path) + ": " + file.error().message + " — resetting\n");
        return std::nullopt;
    }
    // Compared only after the whole file was read, so another version whose structure does not fit
    // is reported as a parse failure instead.
    if (file->version != kPluginCacheVersion) {
        daw::core::print_diagnostic("[plugin_cache] version mismatch, resetting cache: " + shown(path) + "\n");
        return std::nullopt;
    }
    return std::move(*file);
}

std::expected<void, std::string> save_atomic(const fs::path& path, const PluginCacheFile& file) {
    const std::string text = json::to_pretty_json(file);
    // A bare file name has no parent folder to create. A failure reads like "Permission denied (os
    // error 13)".
    if (const fs::path folder = path.parent_path(); !folder.empty()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return std::unexpected(error.message() + " (os error " + std::to_string(error.value()) + ")");
    }
    auto replaced = persistence::atomic_file_replace(path, temporary_name(path), text);
    if (!replaced) return std::unexpected(replaced.error().os_message());
    return {};
}

// Blocks until the mutex is free. It is not recursive, so a thread already holding a FileLock must
// not call this again.
FileLock lock_file() {
    static std::mutex file_mutex;
    return FileLock(file_mutex);
}

std::expected<bool, std::string> update(const FileLock& /*held*/, const fs::path& path,
                                        const std::function<bool(PluginCacheFile&)>& change) {
    PluginCacheFile file = load(path);
    // On false nothing is written, so even a file that load refused stays as it was; on true the
    // edited empty cache replaces it.
    if (!change(file)) return false;
    if (auto saved = save_atomic(path, file); !saved) return std::unexpected(std::move(saved.error()));
    return true;
}

} // namespace plugin_cache
} // namespace korvanel::plugin_catalog
