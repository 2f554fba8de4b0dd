/*
 * Serves the plug-in list, the catalogue scan and the relocation of a plug-in. The scan commands
 * meet in one registered scan state: start shares it with the scan thread, status reads it and
 * cancel acts on it. Listing and relocating work on the plug-in cache, which a scan is given too.
 * plugin_catalog_context gathers what scanning and relocating need from the application.
 */
#include "korvanel/ui/plugin_catalog_commands.hpp"

#include "path_argument.hpp"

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

// Collects the data folder, an event sink and two optional settings. The folder lookup goes in as
// it is, with no check here, so users of the context must deal with a failed one.
plugin_runtime::PluginCatalogContext plugin_catalog_context(const shell::AppHandle& app) {
    plugin_runtime::PluginCatalogContext context{app.app_data_dir(), std::make_shared<UiEventSink>(app)};
    // Both settings are optional: if the application has registered none, the context keeps its
    // own defaults. Registered ones are copied in, so the context does not point back at them.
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
using Paths = std::vector<AbsolutePath>;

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
              args::optional<Paths>("skipPaths"), args::optional<Paths>("forceRescanPaths"),
              args::optional<Paths>("extraDirs"))
        .answer([](PluginScanState&, PluginScanWorkerOwner& workers, PluginCacheState&, const shell::AppHandle& app,
                   bool rescan_all, const std::optional<Paths>& skip_paths,
                   const std::optional<Paths>& force_rescan_paths, const std::optional<Paths>& extra_dirs) {
            // A missing list and an empty one become the same thing, an empty vector. The scan
            // therefore cannot tell whether the caller left the argument out.
            const auto texts = [](const std::optional<Paths>& paths) { return paths ? texts_of(*paths) : Texts{}; };
            // Filled by position: the flag, then the skipped, forced and extra paths. The last
            // three share one type, so their order is all that separates them.
            plugin_commands::PluginScanStartInput input{rescan_all, texts(skip_paths), texts(force_rescan_paths),
                                                        texts(extra_dirs)};
            // The scan and cache states go in as shared pointers, so they live as long as the scan
            // thread holds them. The worker owner is passed by plain reference.
            return plugin_commands::plugin_scan_start(app.shared_state<PluginScanState>(), workers,
                                                      app.shared_state<PluginCacheState>(),
                                                      plugin_catalog_context(app), std::move(input));
        });
}

void plugin_scan_status(CommandContext& call) {
    // Reads the state through const, so asking for the status cannot disturb a running scan.
    call.take(scan_state, args::app).answer([](const PluginScanState& scan, const shell::AppHandle&) {
        return plugin_commands::plugin_scan_status(scan);
    });
}

void plugin_scan_cancel(CommandContext& call) {
    // Acts on the same state object that plugin_scan_start shares with its thread, and returns no
    // result.
    call.take(scan_state, args::app).answer([](PluginScanState& scan, const shell::AppHandle&) {
        plugin_commands::plugin_scan_cancel(scan);
    });
}

// The probe may take up to its deadline: the body runs as a task of the pool.
void plugin_relocate(CommandContext& call) {
    // The body runs away from the main thread, so it is given the main thread's dispatcher for
    // work that must happen there.
    call.take(args::app, cache_state, args::required<plugin_commands::PluginRelocateInput>("input"), main_thread)
        .answer_on_pool([](const shell::AppHandle& app, PluginCacheState& cache,
                           const plugin_commands::PluginRelocateInput& input,
                           const daw::audio_api::MainThreadDispatcher& main) {
            // The context is built inside the pool task, so it picks up the settings registered
            // when the task runs and not when the command arrived.
            return plugin_commands::plugin_relocate(plugin_catalog_context(app), cache, main, input);
        });
}

} // namespace korvanel::ui::commands
