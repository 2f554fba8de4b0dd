#pragma once
// The adapters of the plug-in catalogue over the registered
// `PluginCacheState` ("cacheState"), `PluginScanState` ("scanState") and
// `PluginScanWorkerOwner` ("scanWorkers"): "plugin_list_available" (the
// available classes), "plugin_scan_start" {"rescanAll", "skipPaths"?,
// "forceRescanPaths"?, "extraDirs"?} (answers once the scan thread runs; the
// scan reports through the "plugin:scan-" events), "plugin_scan_status"
// ({"running", "cancelRequested"}, read without any lock) and
// "plugin_scan_cancel" (null, in every state), and "plugin_relocate"
// {"input"}, which answers from a task of the pool once the probe child has
// ended, so no command thread waits for it. What the scan and relocation
// take from the application: its data folder, its events, and where the
// folders and probe children come from (`plugin_catalog_context`).

#include "korvanel/ui/command_context.hpp"

#include "korvanel/plugin_runtime/plugin_catalog_context.hpp"

namespace korvanel::ui {

// The data folder and an event sink of `app`; the registered
// `plugin_catalog::ScanFolderSources` and `plugin_catalog::ProbeSettings` when
// there are (an embedding or a test picks its folders and probe), else the
// process's environment and the running executable as the probe.
[[nodiscard]] plugin_runtime::PluginCatalogContext plugin_catalog_context(const shell::AppHandle& app);

} // namespace korvanel::ui

namespace korvanel::ui::commands {

void plugin_list_available(CommandContext& call);
void plugin_scan_start(CommandContext& call);
void plugin_scan_status(CommandContext& call);
void plugin_scan_cancel(CommandContext& call);
void plugin_relocate(CommandContext& call);

} // namespace korvanel::ui::commands
