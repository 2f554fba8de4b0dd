#pragma once
// What the plug-in catalogue's commands and its scan thread take from the
// application: the data folder that holds "plugin_cache.json" (or why there
// is none), the sink of the scan events, where the scan folders come from and
// how probe children are started (30 s deadline). Copied into the scan
// thread; plain value otherwise.

#include "korvanel/engine_event/engine_event_sink.hpp"
#include "korvanel/plugin_catalog/probe_process.hpp"
#include "korvanel/plugin_catalog/scan_folders.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace korvanel::plugin_runtime {

struct PluginCatalogContext {
    std::expected<std::filesystem::path, std::string> data_dir;
    std::shared_ptr<engine_event::EngineEventSink> events;
    plugin_catalog::ScanFolderSources folders = plugin_catalog::ScanFolderSources::from_process();
    plugin_catalog::ProbeSettings probe{};
};

} // namespace korvanel::plugin_runtime
