#pragma once
// "plugin_scan_start", "plugin_scan_cancel", "plugin_scan_status" and
// "plugin_list_available". A start answers at once: the scan runs on its own
// thread (at most one at a time) and reports only through the scan events.
// Start errors: "plugin scan already running", the data folder lookup's text,
// "spawn plugin scan thread: {}", "plugin scan worker owner is shutting down";
// after each the run state is as before (a refused start leaves the running
// scan alone). Status reads both flags without waiting for any lock. Any
// thread.

#include "korvanel/plugin_runtime/plugin_cache_state.hpp"
#include "korvanel/plugin_runtime/plugin_catalog_context.hpp"
#include "korvanel/plugin_runtime/plugin_scan_state.hpp"
#include "korvanel/plugin_runtime/plugin_scan_worker.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"
#include "daw/plugin_api/plugin_info.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace korvanel::ui::plugin_commands {

namespace json = daw::core::json;

// The start's arguments: "rescanAll" is required; "skipPaths",
// "forceRescanPaths" and "extraDirs" are arrays of texts, empty when missing
// or null.
struct PluginScanStartInput {
    bool rescan_all = false;
    std::vector<std::string> skip_paths;
    std::vector<std::string> force_rescan_paths;
    std::vector<std::string> extra_dirs;
    friend bool operator==(const PluginScanStartInput&, const PluginScanStartInput&) = default;
};
[[nodiscard]] json::ReadResult<PluginScanStartInput> read_json(json::Tag<PluginScanStartInput>, const json::Value& value,
                                                               const json::ReadContext& context);

[[nodiscard]] std::expected<void, std::string> plugin_scan_start(
    const std::shared_ptr<plugin_runtime::PluginScanState>& scan_state,
    plugin_runtime::PluginScanWorkerOwner& scan_workers,
    const std::shared_ptr<plugin_runtime::PluginCacheState>& cache_state,
    const plugin_runtime::PluginCatalogContext& context, PluginScanStartInput input);

void plugin_scan_cancel(plugin_runtime::PluginScanState& scan_state);

// {"running", "cancelRequested"}
struct PluginScanStatus {
    bool running = false;
    bool cancel_requested = false;
    friend bool operator==(const PluginScanStatus&, const PluginScanStatus&) = default;
};
void write_json(json::JsonWriter& writer, const PluginScanStatus& status);

[[nodiscard]] PluginScanStatus plugin_scan_status(const plugin_runtime::PluginScanState& scan_state);

// A copy of the available list, in its order.
[[nodiscard]] std::vector<daw::plugin_api::PluginInfo> plugin_list_available(
    const plugin_runtime::PluginCacheState& cache_state);

} // namespace korvanel::ui::plugin_commands
