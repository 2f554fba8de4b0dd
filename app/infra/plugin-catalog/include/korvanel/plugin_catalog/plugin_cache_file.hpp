#pragma once
// The plug-in catalogue as it is kept in "plugin_cache.json": one entry per
// VST3 bundle of the last scan, with the classes it offers, the error that
// kept it from offering any, and the signature of its library. Read strictly
// (a repeated key, or an entry without "path", "mtimeMs" or "sizeBytes",
// rejects the file; unknown keys are skipped); written with two spaces per
// level, the keys in declaration order, no newline after the last brace.
// Plain values and pure functions, any thread.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"
#include "daw/plugin_api/plugin_info.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::plugin_catalog {

namespace json = daw::core::json;

inline constexpr std::uint32_t kPluginCacheVersion = 4;

struct PluginCacheBundleEntry {
    std::string path;           // the bundle folder
    std::uint64_t mtime_ms = 0; // of the signature file, since the Unix epoch
    std::uint64_t size_bytes = 0;
    std::vector<daw::plugin_api::PluginInfo> plugins;
    std::optional<std::string> error; // none: scanned without error

    friend bool operator==(const PluginCacheBundleEntry&, const PluginCacheBundleEntry&) = default;
};

struct PluginCacheFile {
    std::uint32_t version = kPluginCacheVersion;
    // When the last scan that was not cancelled finished; "" when none did.
    std::string scanned_at_iso;
    std::vector<PluginCacheBundleEntry> entries; // in the order the scan handled the bundles

    // Every class of every entry, entries in order; entries with an error
    // contribute whatever list they hold.
    [[nodiscard]] std::vector<daw::plugin_api::PluginInfo> flatten_plugins() const&;
    // The same, moving the records out of a file no longer needed (start-up).
    [[nodiscard]] std::vector<daw::plugin_api::PluginInfo> flatten_plugins() &&;

    // Gives the first class with the identifier's path and class id (byte for
    // byte) the capabilities a live instance reported. True when a stored
    // record changed: never for unprobed capabilities, nor when the record is
    // already probed with the same ara flag and bus counts.
    bool apply_probed_capabilities(const daw::plugin_api::PluginIdentifier& identifier,
                                   const daw::plugin_api::PluginCapabilities& capabilities);

    friend bool operator==(const PluginCacheFile&, const PluginCacheFile&) = default;
};

void write_json(json::JsonWriter& writer, const PluginCacheBundleEntry& entry);
void write_json(json::JsonWriter& writer, const PluginCacheFile& file);

[[nodiscard]] json::ReadResult<PluginCacheBundleEntry> read_json(json::Tag<PluginCacheBundleEntry>,
                                                                 const json::Value& value,
                                                                 const json::ReadContext& context);
[[nodiscard]] json::ReadResult<PluginCacheFile> read_json(json::Tag<PluginCacheFile>, const json::Value& value,
                                                          const json::ReadContext& context);

} // namespace korvanel::plugin_catalog
