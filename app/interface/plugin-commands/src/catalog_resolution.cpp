/*
 * Keeps plug-in identifiers and the plug-in cache in step with what is on disk and what a load
 * found out. A missing bundle path is replaced by a catalogued one with the same class id, and
 * capabilities probed during a load are written to the list in memory and then to the cache file.
 */
#include "korvanel/plugin_commands/catalog_resolution.hpp"

#include "class_id_match.hpp"

#include "korvanel/plugin_catalog/plugin_cache.hpp"

#include <cstdio>

#include <sys/stat.h>

namespace korvanel::ui::plugin_commands {

using daw::plugin_api::PluginCapabilities;
using daw::plugin_api::PluginIdentifier;

namespace {

// Any failure of stat counts as absent, including a path that may not be searched.
bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void print_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

} // namespace

PluginIdentifier resolve_identifier_with_cache(PluginIdentifier identifier,
                                               const plugin_runtime::PluginCacheState& cache_state) {
    // A path that exists is kept without a look at the catalogue, and an empty class id gives
    // nothing to search by. Both return before the list is locked.
    if (identifier.class_id.empty() || exists(identifier.path)) return identifier;
    const auto list = cache_state.lock();
    for (const auto& info : *list) {
        if (!class_ids_match(info.identifier.class_id, identifier.class_id) || !exists(info.identifier.path)) continue;
        print_line("[plugin-load] resolved missing bundle path via classId: " + identifier.path + " -> " +
                   info.identifier.path);
        // The result takes the catalogue's spelling of the class id, which may differ in case: a
        // request for "ab12" can return "AB12".
        return PluginIdentifier::vst3(info.identifier.path, info.identifier.class_id);
    }
    return identifier;
}

void write_back_probed_capabilities(const std::expected<std::filesystem::path, std::string>& data_dir,
                                    plugin_runtime::PluginCacheState& cache_state, const PluginIdentifier& identifier,
                                    const PluginCapabilities& capabilities) {
    if (!capabilities.probed) return;
    // The file lock is taken before the list lock and is still held for the update below, which
    // requires it.
    const auto held = plugin_catalog::plugin_cache::lock_file();
    {
        const auto list = cache_state.lock();
        for (auto& info : *list) {
            if (info.identifier.path == identifier.path && info.identifier.class_id == identifier.class_id) {
                info.capabilities = capabilities;
                break;
            }
        }
    }
    // The list lock ended with the block above, so it is not held during file access. Without a
    // cache path the change stays in memory.
    const auto cache_path = plugin_catalog::cache_file_path(data_dir);
    if (!cache_path) return;
    const auto saved = plugin_catalog::plugin_cache::update(held, *cache_path, [&](plugin_catalog::PluginCacheFile& file) {
        return file.apply_probed_capabilities(identifier, capabilities);
    });
    if (!saved) print_line("[plugin_cache] capability write-back failed: " + saved.error());
}

} // namespace korvanel::ui::plugin_commands
