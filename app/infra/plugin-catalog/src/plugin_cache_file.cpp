/*
 * Turns the nested scan cache into the shapes other code needs: one flat plugin list, or JSON text
 * and back. Flattening walks the bundle entries in order and joins their plugin lists, by copy or
 * by move. Probed capabilities go the other way, written into the matching class inside its entry.
 * The JSON overloads nest: writing or reading the file hands its entries to the overloads for a
 * single entry.
 */
#include "korvanel/plugin_catalog/plugin_cache_file.hpp"

#include "daw/plugin_api/plugin_json.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace korvanel::plugin_catalog {

using daw::plugin_api::PluginCapabilities;
using daw::plugin_api::PluginIdentifier;
using daw::plugin_api::PluginInfo;

namespace {

// Counted up front so that flattening can reserve once: entries with 2, 0 and 3 plugins give 5.
std::size_t class_count(const std::vector<PluginCacheBundleEntry>& entries) {
    std::size_t count = 0;
    for (const auto& entry : entries) count += entry.plugins.size();
    return count;
}

} // namespace

std::vector<PluginInfo> PluginCacheFile::flatten_plugins() const& {
    std::vector<PluginInfo> plugins;
    plugins.reserve(class_count(entries));
    for (const auto& entry : entries) plugins.insert(plugins.end(), entry.plugins.begin(), entry.plugins.end());
    return plugins;
}

// Chosen for an expiring cache. It moves the records out one by one, so the entries keep their
// length but hold moved-from plugins and must not be read for them afterwards.
std::vector<PluginInfo> PluginCacheFile::flatten_plugins() && {
    std::vector<PluginInfo> plugins;
    plugins.reserve(class_count(entries));
    for (auto& entry : entries) std::ranges::move(entry.plugins, std::back_inserter(plugins));
    return plugins;
}

// Answers true only when a record really changed. The search ends at the first class with the same
// path and class id, so a later duplicate keeps its old capabilities.
bool PluginCacheFile::apply_probed_capabilities(const PluginIdentifier& identifier,
                                                const PluginCapabilities& capabilities) {
    // Capabilities that were not probed carry no findings and must not overwrite a probed record.
    if (!capabilities.probed) return false;
    for (auto& entry : entries) {
        for (auto& info : entry.plugins) {
            if (info.identifier.path != identifier.path || info.identifier.class_id != identifier.class_id) continue;
            // Both probed: equal ara flags and bus counts leave the record as it is.
            if (info.capabilities == capabilities) return false;
            info.capabilities = capabilities;
            return true;
        }
    }
    return false;
}

void write_json(json::JsonWriter& writer, const PluginCacheBundleEntry& entry) {
    writer.begin_object();
    writer.field("path", entry.path);
    // The modification time and size are what a later scan compares with the bundle on disk before
    // it reuses the entry.
    writer.field("mtimeMs", entry.mtime_ms);
    writer.field("sizeBytes", entry.size_bytes);
    writer.field("plugins", entry.plugins);
    writer.field("error", entry.error);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginCacheFile& file) {
    writer.begin_object();
    writer.field("version", file.version);
    writer.field("scannedAtIso", file.scanned_at_iso);
    writer.field("entries", file.entries);
    writer.end_object();
}

json::ReadResult<PluginCacheBundleEntry> read_json(json::Tag<PluginCacheBundleEntry>, const json::Value& value,
                                                   const json::ReadContext& context) {
    json::RecordReader reader(value, context, "struct PluginCacheBundleEntry");
    PluginCacheBundleEntry entry;
    entry.path = reader.required<std::string>("path");
    entry.mtime_ms = reader.required<std::uint64_t>("mtimeMs");
    entry.size_bytes = reader.required<std::uint64_t>("sizeBytes");
    // A missing plugin list reads as empty, while path, time and size have no fallback, since an
    // entry could not be matched to a bundle without them.
    entry.plugins = reader.value_or<std::vector<PluginInfo>>("plugins", {});
    entry.error = reader.optional<std::string>("error");
    return reader.finish(std::move(entry));
}

json::ReadResult<PluginCacheFile> read_json(json::Tag<PluginCacheFile>, const json::Value& value,
                                            const json::ReadContext& context) {
    json::RecordReader reader(value, context, "struct PluginCacheFile");
    PluginCacheFile file;
    // The number is stored as read; it is not compared with a supported version here.
    file.version = reader.required<std::uint32_t>("version");
    file.scanned_at_iso = reader.value_or<std::string>("scannedAtIso", {});
    file.entries = reader.value_or<std::vector<PluginCacheBundleEntry>>("entries", {});
    return reader.finish(std::move(file));
}

} // namespace korvanel::plugin_catalog
