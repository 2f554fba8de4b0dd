/*
 * Fills the in-memory plug-in list from the cache file, flattened into one list.
 */
#include "korvanel/plugin_runtime/plugin_cache_state.hpp"

#include "korvanel/plugin_catalog/plugin_cache.hpp"

#include <cstdio>

namespace korvanel::plugin_runtime {

void fill_from_cache_file(PluginCacheState& cache_state,
                          const std::expected<std::filesystem::path, std::string>& data_dir) {
    const auto cache_path = plugin_catalog::cache_file_path(data_dir);
    if (!cache_path) {
        std::fputs(("[plugin_cache] resolve path failed: " + cache_path.error() + "\n").c_str(), stderr);
        // Without a path the list is emptied, so plug-ins of an earlier fill do not linger.
        cache_state.replace({});
        return;
    }
    cache_state.replace(plugin_catalog::plugin_cache::load(*cache_path).flatten_plugins());
}

} // namespace korvanel::plugin_runtime
