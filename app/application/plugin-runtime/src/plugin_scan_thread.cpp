/*
 * Runs a plug-in scan on a thread of its own and reports it as events, from the start through
 * progress and failed items to completion. The cache file loaded at the start is the baseline; at
 * the end, changes made to the file meanwhile are carried into the result, which is then saved and
 * put into the in-memory cache. The scan state must be claimed before the run, which releases it
 * at the end but does not claim it.
 */
#include "korvanel/plugin_runtime/plugin_scan_thread.hpp"

#include "korvanel/plugin_catalog/plugin_cache.hpp"
#include "korvanel/plugin_catalog/scan_with_cache.hpp"

#include "daw/core/thread_name.hpp"
#include "daw/core/utf8_text.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

namespace korvanel::plugin_runtime {
namespace {

namespace catalog = plugin_catalog;
using engine_event::EngineEvent;
using engine_event::PluginEvent;

// Clears the running flag however the body ends.
struct RunRelease {
    PluginScanState& state;
    ~RunRelease() { state.release_run(); }
};

// The lock parameter makes the caller show that it holds the cache file lock. The lock has to span
// the read, the merge and the save, or a change written by another holder in between would be
// overwritten.
void save_keeping_other_changes(const catalog::plugin_cache::FileLock& /*held*/, const std::filesystem::path& cache_path, const catalog::PluginCacheFile& previous,
                                catalog::ScanWithCacheResult& result) {
    if (const auto current = catalog::plugin_cache::load_existing(cache_path)) {
        catalog::carry_changes_since(previous, *current, result);
    }
    // A failed save is only logged; the caller still replaces the in-memory list with the new
    // result.
    if (auto saved = catalog::plugin_cache::save_atomic(cache_path, result.cache_file); !saved) {
        std::fputs(("[plugin_cache] save failed: " + saved.error() + "\n").c_str(), stderr);
    }
}

} // namespace

void run_scan_thread(const PluginCatalogContext& context, const std::filesystem::path& cache_path,
                     PluginScanState& state, PluginCacheState& cache, const PluginScanRequest& request) {
    // Declared first and so destroyed last: the state is released after the completion event and
    // after the file lock is gone, also when an exception leaves the function.
    const RunRelease release{state};
    const auto started = std::chrono::steady_clock::now();
    const auto emit = [&](PluginEvent event) { context.events->emit(EngineEvent::Plugin{std::move(event)}); };

    const catalog::PluginCacheFile previous = catalog::plugin_cache::load(cache_path);
    const auto scan_dirs = catalog::resolve_scan_dirs(request.extra_dirs, context.folders);
    // Collected here for the count in the start event; the scan itself is given the folders and
    // not this list.
    const auto found = static_cast<std::uint32_t>(catalog::collect_scan_bundles(scan_dirs).size());
    emit(PluginEvent::ScanStarted{{found}});

    catalog::ScanOptions options;
    options.on_progress = [&](const catalog::ScanProgress& progress) {
        emit(PluginEvent::ScanProgress{{progress.completed, progress.total, progress.current_path}});
    };
    // The options point at the state's flags and do not copy them, so a cancel or stop requested
    // during the scan can be seen by it.
    options.cancel = &state.cancel_flag();
    options.stopping = &state.stopping_flag();
    options.rescan_all = request.rescan_all;
    options.skip_paths = request.skip_paths;
    options.force_rescan_paths = request.force_rescan_paths;
    // The pedal file sits beside the cache file. A cache path that is a bare file name has no
    // parent, and the scan then runs without a pedal.
    if (cache_path.has_parent_path()) {
        options.pedal.emplace(cache_path.parent_path() / std::string(catalog::DeadMansPedal::kFileName));
    }
    options.probe = context.probe;
    catalog::ScanWithCacheResult result = catalog::scan_with_cache(scan_dirs, previous, options);

    for (const auto& failed : result.failed_items) {
        emit(PluginEvent::ScanFailedItem{{daw::core::lossy_utf8(failed.path.native()), failed.reason}});
    }
    // Counted now because the list is moved away below, before the completion event needs the
    // number; it is the count before the merge.
    const auto indexed = static_cast<std::uint32_t>(result.plugins.size());
    {
        const auto held = catalog::plugin_cache::lock_file();
        save_keeping_other_changes(held, cache_path, previous, result);
        // Done while the file lock is still held, so that with several holders the list and the
        // file change in the same order.
        cache.replace(std::move(result.plugins));
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    emit(PluginEvent::ScanCompleted{{indexed, static_cast<std::uint32_t>(result.failed_items.size()),
                                     static_cast<std::uint64_t>(elapsed.count()), result.cancelled}});
}

std::expected<PluginScanWorkerHandle, std::string> spawn_plugin_scan_thread(PluginCatalogContext context,
                                                                            std::filesystem::path cache_path,
                                                                            std::shared_ptr<PluginScanState> state,
                                                                            std::shared_ptr<PluginCacheState> cache,
                                                                            PluginScanRequest request) {
    // The body owns the context, path and request and shares the state and cache, so they last
    // beyond this call. `state` is copied because the handle below needs it as well.
    auto body = [context = std::move(context), cache_path = std::move(cache_path), state, cache = std::move(cache),
                 request = std::move(request)] {
        daw::core::set_current_thread_role(kPluginScanRole);
        // A failure the scan cannot report ends the thread quietly; the
        // running flag is released either way.
        try {
            run_scan_thread(context, cache_path, *state, *cache, request);
        } catch (...) {
        }
    };
    try {
        return PluginScanWorkerHandle(state, std::thread(std::move(body)));
    } catch (const std::system_error& error) {
        // The body has not run in this case, so nothing here has released the state; that is left
        // to whoever claimed it.
        return std::unexpected(std::string("spawn plugin scan thread: ") + error.what());
    }
}

} // namespace korvanel::plugin_runtime
