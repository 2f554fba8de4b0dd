#include "korvanel/ui/plugin_catalog_commands.hpp"

#include "plugin_state_arguments.hpp"

#include "korvanel/plugin_commands/plugin_relocate.hpp"
#include "korvanel/plugin_commands/scan_commands.hpp"
#include "korvanel/plugin_runtime/plugin_scan_state.hpp"
#include "korvanel/plugin_runtime/plugin_scan_worker.hpp"
#include "korvanel/ui/ui_event_sink.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::ui {

plugin_runtime::PluginCatalogContext plugin_catalog_context(const shell::AppHandle& app) {
    plugin_runtime::PluginCatalogContext context{app.app_data_dir(), std::make_shared<UiEventSink>(app)};
    if (auto folders = app.try_state<plugin_catalog::ScanFolderSources>()) context.folders = *folders;
    if (auto probe = app.try_state<plugin_catalog::ProbeSettings>()) context.probe = *probe;
    return context;
}

} // namespace korvanel::ui

namespace korvanel::ui::commands {
namespace {

using plugin_runtime::PluginCacheState;
using plugin_runtime::PluginScanState;
using plugin_runtime::PluginScanWorkerOwner;

constexpr auto scan_state = args::state<PluginScanState>("scanState");
constexpr auto scan_workers = args::state<PluginScanWorkerOwner>("scanWorkers");
using Texts = std::vector<std::string>;

} // namespace

void plugin_list_available(CommandContext& call) {
    call.take(cache_state, args::app).answer([](const PluginCacheState& cache, const shell::AppHandle&) {
        return plugin_commands::plugin_list_available(cache);
    });
}

void plugin_scan_start(CommandContext& call) {
    // The scan thread shares the states it is handed, so they are taken here
    // as the registered shared pointers, not as references.
    call.take(scan_state, scan_workers, cache_state, args::app, args::required<bool>("rescanAll"),
              args::optional<Texts>("skipPaths"), args::optional<Texts>("forceRescanPaths"),
              args::optional<Texts>("extraDirs"))
        .answer([](PluginScanState&, PluginScanWorkerOwner& workers, PluginCacheState&, const shell::AppHandle& app,
                   bool rescan_all, std::optional<Texts> skip_paths, std::optional<Texts> force_rescan_paths,
                   std::optional<Texts> extra_dirs) {
            plugin_commands::PluginScanStartInput input{rescan_all, std::move(skip_paths).value_or(Texts{}),
                                                        std::move(force_rescan_paths).value_or(Texts{}),
                                                        std::move(extra_dirs).value_or(Texts{})};
            return plugin_commands::plugin_scan_start(app.shared_state<PluginScanState>(), workers,
                                                      app.shared_state<PluginCacheState>(),
                                                      plugin_catalog_context(app), std::move(input));
        });
}

void plugin_scan_status(CommandContext& call) {
    call.take(scan_state, args::app).answer([](const PluginScanState& scan, const shell::AppHandle&) {
        return plugin_commands::plugin_scan_status(scan);
    });
}

void plugin_scan_cancel(CommandContext& call) {
    call.take(scan_state, args::app).answer([](PluginScanState& scan, const shell::AppHandle&) {
        plugin_commands::plugin_scan_cancel(scan);
    });
}

// The probe may take up to its deadline: the body runs as a task of the pool.
void plugin_relocate(CommandContext& call) {
    call.take(args::app, cache_state, args::required<plugin_commands::PluginRelocateInput>("input"), main_thread)
        .answer_on_pool([](const shell::AppHandle& app, PluginCacheState& cache,
                           const plugin_commands::PluginRelocateInput& input,
                           const daw::audio_api::MainThreadDispatcher& main) {
            return plugin_commands::plugin_relocate(plugin_catalog_context(app), cache, main, input);
        });
}

} // namespace korvanel::ui::commands
