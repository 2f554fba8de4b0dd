/*
 * Starts, cancels and reports the plug-in scan that runs on its own thread, and lists the plug-ins
 * in the cache. The scan state is the gate: a start has to acquire it first, and cancel and status
 * go through the same object. The list is read from the separate cache state, so it can be asked
 * for whether or not a scan is running.
 */
#include "korvanel/plugin_commands/scan_commands.hpp"

#include "korvanel/plugin_catalog/plugin_cache.hpp"
#include "korvanel/plugin_runtime/plugin_scan_thread.hpp"

#include <utility>

namespace korvanel::ui::plugin_commands {

json::ReadResult<PluginScanStartInput> read_json(json::Tag<PluginScanStartInput>, const json::Value& value,
                                                 const json::ReadContext& context) {
    using Texts = std::vector<std::string>;
    json::RecordReader reader(value, context, "struct PluginScanStartInput");
    PluginScanStartInput input;
    // Only this flag has to be present. The three lists may be left out and then count as empty.
    input.rescan_all = reader.required<bool>("rescanAll");
    input.skip_paths = reader.optional<Texts>("skipPaths").value_or(Texts{});
    input.force_rescan_paths = reader.optional<Texts>("forceRescanPaths").value_or(Texts{});
    input.extra_dirs = reader.optional<Texts>("extraDirs").value_or(Texts{});
    return reader.finish(std::move(input));
}

std::expected<void, std::string> plugin_scan_start(const std::shared_ptr<plugin_runtime::PluginScanState>& scan_state,
                                                   plugin_runtime::PluginScanWorkerOwner& scan_workers,
                                                   const std::shared_ptr<plugin_runtime::PluginCacheState>& cache_state,
                                                   const plugin_runtime::PluginCatalogContext& context,
                                                   PluginScanStartInput input) {
    // From here on the run is taken. If the cache path or the thread cannot be had, it must be
    // released again, or later starts would be refused as already running.
    if (!scan_state->try_acquire_for_new_scan()) return std::unexpected(std::string("plugin scan already running"));
    auto cache_path = plugin_catalog::cache_file_path(context.data_dir);
    if (!cache_path) {
        scan_state->release_run();
        return std::unexpected(std::move(cache_path.error()));
    }
    plugin_runtime::PluginScanRequest request{input.rescan_all, std::move(input.skip_paths),
                                              std::move(input.force_rescan_paths), std::move(input.extra_dirs)};
    // Both states are handed over as shared pointers, so the thread can keep them alive after this
    // function has returned.
    auto handle = plugin_runtime::spawn_plugin_scan_thread(context, std::move(*cache_path), scan_state, cache_state,
                                                           std::move(request));
    if (!handle) {
        // No thread came into being that could end the run, so it is given back here.
        scan_state->release_run();
        return std::unexpected(std::move(handle.error()));
    }
    if (!scan_workers.install(std::move(*handle))) {
        return std::unexpected(std::string("plugin scan worker owner is shutting down"));
    }
    // Success means that the scan has started, not that it has finished; progress is asked for
    // through plugin_scan_status.
    return {};
}

void plugin_scan_cancel(plugin_runtime::PluginScanState& scan_state) { scan_state.request_cancel(); }

void write_json(json::JsonWriter& writer, const PluginScanStatus& status) {
    writer.begin_object();
    writer.field("running", status.running);
    writer.field("cancelRequested", status.cancel_requested);
    writer.end_object();
}

PluginScanStatus plugin_scan_status(const plugin_runtime::PluginScanState& scan_state) {
    return {scan_state.running(), scan_state.cancel_requested()};
}

// The caller gets its own copy, which a later change to the cache does not alter.
std::vector<daw::plugin_api::PluginInfo> plugin_list_available(const plugin_runtime::PluginCacheState& cache_state) {
    return cache_state.copy();
}

} // namespace korvanel::ui::plugin_commands
