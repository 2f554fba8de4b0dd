#pragma once
// The scan thread, "korvanel-plugin-scan": loads the previous cache, scans
// the folders with it, reports through the four scan events (started, one
// progress per bundle and a closing one unless cancelled, the failed items,
// completed), saves the new cache under the cache-file lock (keeping what
// other writers changed meanwhile; a failed save only prints
// "[plugin_cache] save failed: {}"), replaces the available list, and
// clears the running flag on every way it ends. A scan never fails as a
// whole. At most one runs at a time (`PluginScanState`).

#include "korvanel/plugin_runtime/plugin_cache_state.hpp"
#include "korvanel/plugin_runtime/plugin_catalog_context.hpp"
#include "korvanel/plugin_runtime/plugin_scan_state.hpp"
#include "korvanel/plugin_runtime/plugin_scan_worker.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::plugin_runtime {

inline constexpr std::string_view kPluginScanRole = "korvanel-plugin-scan";

struct PluginScanRequest {
    bool rescan_all = false;
    std::vector<std::string> skip_paths{};
    std::vector<std::string> force_rescan_paths{};
    std::vector<std::string> extra_dirs{};
};

// The thread's body, on the calling thread; `state` is marked running by the
// caller and released here.
void run_scan_thread(const PluginCatalogContext& context, const std::filesystem::path& cache_path,
                     PluginScanState& state, PluginCacheState& cache, const PluginScanRequest& request);

// Starts the thread running `run_scan_thread`; "spawn plugin scan thread: {}"
// with the system's reason when it cannot be created (the state is left as it
// was).
[[nodiscard]] std::expected<PluginScanWorkerHandle, std::string> spawn_plugin_scan_thread(
    PluginCatalogContext context, std::filesystem::path cache_path, std::shared_ptr<PluginScanState> state,
    std::shared_ptr<PluginCacheState> cache, PluginScanRequest request);

} // namespace korvanel::plugin_runtime
